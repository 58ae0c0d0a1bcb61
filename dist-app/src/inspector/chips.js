// The inspector's identity chips (Location, ID, OR): the shown form, the full form while hovered
// or focused, and a click that copies the full form.
export const COPIED_MS = 1100;
export const CLIPBOARD_REFUSED =
  'This browser would not let the page write to the clipboard. Select the text and copy it by hand.';

export function makeChip({ doc, what, say, clipboard, later = (fn, ms) => setTimeout(fn, ms) }) {
  const el = doc.createElement('button');
  el.type = 'button';
  el.className = 'insp-chip';
  el.dataset.chip = what.toLowerCase();
  const live = doc.createElement('span');
  live.className = 'insp-sr';
  live.setAttribute('aria-live', 'polite');
  let form = { full: '', shown: '', empty: true };
  let copiedUntil = 0;
  let hover = false;

  const show = () => {
    if (copiedUntil > Date.now()) return;
    el.textContent = hover && !form.empty ? form.full : form.shown;
  };
  el.addEventListener('pointerenter', () => {
    hover = true;
    show();
  });
  el.addEventListener('pointerleave', () => {
    hover = el.matches(':focus-visible');
    show();
  });
  el.addEventListener('focus', () => {
    hover = true;
    show();
  });
  el.addEventListener('blur', () => {
    hover = false;
    show();
  });
  el.addEventListener('click', async () => {
    if (form.empty) return;
    try {
      const board = clipboard ?? globalThis.navigator?.clipboard;
      if (!board?.writeText) throw new Error('no clipboard');
      await board.writeText(form.full);
    } catch {
      say(CLIPBOARD_REFUSED, 'bad');
      return;
    }
    copiedUntil = Date.now() + COPIED_MS;
    el.textContent = 'Copied!';
    live.textContent = `${what} copied`;
    later(() => {
      copiedUntil = 0;
      live.textContent = '';
      show();
    }, COPIED_MS);
  });

  return {
    el,
    live,
    set(next, title) {
      form = next;
      el.disabled = next.empty;
      el.title = title;
      el.setAttribute('aria-label', `${what}: ${next.empty ? 'none' : next.full}`);
      show();
    },
  };
}
