// The lens rail: a row of chips in the search panel, one per lens with a forget chip beside it,
// "+ save" and, while there is a query, "clear". Chips never take the focus, so the search
// field keeps it.
import { recordFault } from '../app/registry.js';

function chip(doc, text, title, className = 'util-chip') {
  const b = doc.createElement('button');
  b.type = 'button';
  b.className = className;
  b.textContent = text;
  b.title = title;
  b.setAttribute('aria-label', title);
  b.addEventListener('pointerdown', (event) => event.preventDefault());
  b.addEventListener('mousedown', (event) => event.preventDefault());
  return b;
}

/** `ops` are the lens operations; `onReceipt` hears the receipt of every press. */
export function mountLensRail({ host, ops, onReceipt = () => {} }) {
  const doc = host.ownerDocument;
  const el = doc.createElement('div');
  el.className = 'util-chips util-lenses';
  el.setAttribute('role', 'toolbar');
  el.setAttribute('aria-label', 'Lenses');
  host.append(el);

  const tell = (value) =>
    Promise.resolve(value).then(
      (r) => onReceipt(r),
      (error) => recordFault('lens.press', error, { line: 'A lens press failed:' }),
    );

  function paint({ activeName = null, hasQuery = false } = {}) {
    const parts = [];
    const label = doc.createElement('span');
    label.className = 'util-chips-label';
    label.textContent = 'lenses';
    parts.push(label);
    const list = ops.list();
    for (const lens of list) {
      const on = activeName !== null && lens.name.toLowerCase() === String(activeName).toLowerCase();
      const apply = chip(doc, lens.name, `Apply "${lens.name}" — ${lens.query}`);
      apply.setAttribute('aria-label', lens.name);
      apply.setAttribute('data-lens', lens.name);
      apply.setAttribute('aria-pressed', String(on));
      if (on) apply.classList.add('on');
      apply.addEventListener('click', () => tell(ops.apply(lens.name)));
      const forget = chip(doc, '×', `Forget the lens "${lens.name}"`, 'util-chip util-chip-forget');
      forget.addEventListener('click', () => tell(ops.remove(lens.name)));
      parts.push(apply, forget);
    }
    if (list.length === 0) {
      const none = doc.createElement('span');
      none.className = 'util-chips-none';
      none.textContent = 'none saved yet';
      parts.push(none);
    }
    const save = chip(doc, '+ save', 'Save what is in the search box as a named lens', 'util-chip util-chip-save');
    save.addEventListener('click', () => tell(ops.save()));
    parts.push(save);
    if (hasQuery) {
      const clear = chip(doc, 'clear', 'Clear the query and stop dimming', 'util-chip util-chip-clear');
      clear.addEventListener('click', () => tell(ops.clear()));
      parts.push(clear);
    }
    el.replaceChildren(...parts);
  }

  return Object.freeze({
    el,
    paint,
    destroy: () => el.remove(),
  });
}
