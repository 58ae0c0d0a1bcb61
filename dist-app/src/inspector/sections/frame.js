// The two sections' frames: each a disclosure with a summary and a body, and a count button for
// the panel's head that opens it; the companions' rows; and the attachments' list held to two
// rows. Each is handed the sections' state record.

import { icon } from '../../chrome/chrome-icons.js';
import { lineToPlain } from '../markdown.js';
import { companionsOf } from './data.js';

const SECTIONS = Object.freeze([
  Object.freeze({ key: 'companions', title: 'Companions', icon: 'companion', word: 'companion' }),
  Object.freeze({ key: 'attachments', title: 'Attachments', icon: 'attachment', word: 'attachment' }),
]);
export const BUTTON_ORDER = Object.freeze(['attachments', 'companions']);
const VISIBLE_ROWS = 2;

const text = (v) => (typeof v === 'string' ? v : '');

function buildSection(sc, row) {
  const { make, doc } = sc;
  const section = make('details', 'insp-section');
  section.dataset.section = row.key;
  const summary = make('summary', 'insp-section-summary', row.title);
  const body = make('div', 'insp-section-body');
  section.append(summary, body);
  const button = make('button', 'btn btn-quiet insp-count');
  button.type = 'button';
  button.dataset.section = row.key;
  const count = make('span', 'insp-count-n', '0');
  button.append(icon(row.icon, { doc }), count);
  button.addEventListener('click', () => {
    section.open = !section.open;
    if (section.open) section.scrollIntoView?.({ block: 'nearest' });
  });
  section.addEventListener('toggle', () => {
    button.setAttribute('aria-expanded', String(section.open));
    if (section.open && row.key === 'attachments') fitRows(sc);
  });
  button.setAttribute('aria-expanded', 'false');
  sc.parts.set(row.key, { row, section, summary, body, button, count });
  sc.holder.append(section);
}

export function buildSections(sc) {
  for (const row of SECTIONS) buildSection(sc, row);
}

export function setCount(sc, key, n) {
  const { row, summary, button, count } = sc.parts.get(key);
  summary.textContent = n ? `${row.title} (${n})` : row.title;
  count.textContent = String(n);
  button.title = `${n} ${row.word}${n === 1 ? '' : 's'} — click to reveal`;
  button.setAttribute('aria-label', button.title);
  button.classList.toggle('is-empty', n === 0);
}

export function paintCompanions(sc, id) {
  const { store, make } = sc;
  const nodes = store.doc?.nodes ?? {};
  const ids = companionsOf(store.doc, id);
  const { body } = sc.parts.get('companions');
  setCount(sc, 'companions', ids.length);
  if (ids.length === 0) {
    body.replaceChildren(make('p', 'insp-note', 'No companion links on this node.'));
    return;
  }
  body.replaceChildren(
    ...ids.map((other) => {
      const b = make('button', 'btn btn-quiet insp-companion');
      b.type = 'button';
      const card = Object.hasOwn(nodes, other) ? nodes[other] : null;
      if (!card) {
        b.textContent = `${other} (missing)`;
        b.disabled = true;
        return b;
      }
      b.textContent = lineToPlain(text(card.text)) || other;
      b.title = `Select ${other}`;
      b.addEventListener('click', () => store.setSelection([other]));
      return b;
    }),
  );
}

// With more than two rows the list is held to the bottom of the second and scrolls inside.
export function fitRows(sc) {
  const { body } = sc.parts.get('attachments');
  const rows = body.querySelectorAll('.insp-attach-row');
  const limit = () => {
    if (rows.length <= VISIBLE_ROWS) return 0;
    const top = body.getBoundingClientRect().top;
    return Math.round(rows[VISIBLE_ROWS - 1].getBoundingClientRect().bottom - top);
  };
  for (let pass = 0; pass < 2; pass += 1) {
    const h = limit();
    if (h > 0) {
      body.style.maxHeight = `${h}px`;
      body.classList.add('is-scrolling');
    } else {
      body.style.maxHeight = '';
      body.classList.remove('is-scrolling');
      return;
    }
  }
}
