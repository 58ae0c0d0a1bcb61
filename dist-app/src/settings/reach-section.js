// "What the assistant may reach": one check box per switch the person owns, with its hint and
// a longer explanation a button away.
import { REACH, readReach, writeReach, explainReach, reachValue } from '../ai/reach.js';
import { make, checkbox } from './settings-dom.js';

export function buildReachSection({ doc = globalThis.document, explain = null } = {}) {
  const el = make(doc, 'div', 'settings-reach');
  const boxes = new Map();
  for (const row of REACH) {
    const { row: line, box } = checkbox(doc, row.label, readReach()[row.id], (on) => writeReach(row.id, on));
    line.title = row.hint;
    box.dataset.reach = row.id;
    const more = make(doc, 'button', 'btn btn-quiet settings-note', {
      type: 'button',
      title: `About "${row.label}"`,
      'aria-label': `About "${row.label}"`,
    });
    more.textContent = '?';
    more.addEventListener('click', (e) => {
      e.preventDefault();
      const said = explainReach(row.id);
      const show = explain ?? ((asked) => import('../menu/menu-dialog.js').then((m) => m.dialog.message(asked)));
      show({ title: said.title, body: said.body, okLabel: said.close });
    });
    line.append(more);
    boxes.set(row.id, box);
    el.append(line);
  }
  const paint = () => {
    const now = readReach();
    for (const [id, box] of boxes) box.checked = now[id] === true;
  };
  const stop = reachValue.on(paint);
  return { el, reveal: paint, refresh: paint, destroy: stop };
}
