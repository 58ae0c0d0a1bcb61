// Moving the picked cards under another card, with their branches or leaving their children as
// roots; a companion link in the way is removed only after the user agrees.
import { notify } from '../../interaction/input.js';
import * as model from '../../model/model.js';
import { cardLabel, formatKey, has, undoKey } from './words.js';

// Whether the user agrees to lose the companion links the move would break.
function confirmUnlink(store, linked, target) {
  const one = linked.length === 1;
  return new Promise((resolve) => {
    if (!store.hasListener('confirm-request')) return resolve(false);
    store.emit('confirm-request', {
      title: one ? 'Remove the companion link?' : 'Remove the companion links?',
      body: `${one ? formatKey(linked[0]) : `${linked.length} of the cards you are moving`} ${one ? 'is a companion' : 'are companions'} of ${formatKey(target)}. A card cannot be both a child of another card and its companion, so the companion ${one ? 'link' : 'links'} will be removed as part of this move. Undo takes back both.`,
      okLabel: 'Move and unlink',
      resolve,
    });
  });
}

async function reparentUnder(m, ids, target, orphan) {
  const { store } = m;
  const legalNow = () =>
    ids.filter((i) => has(store.doc, i) && has(store.doc, target) && model.canReparent(store.doc, i, target));
  let movers = legalNow();
  const refused = ids.length - movers.length;
  if (!movers.length)
    return notify(model.reparentRefusal(store.doc, ids[0], target) || 'Those cards cannot go there.', 'bad');
  const linked = movers.filter((i) => model.companionsOf(store.doc, target).includes(i));
  if (linked.length) {
    const ok = await confirmUnlink(store, linked, target);
    if (!ok) return;
    movers = legalNow();
    if (!movers.length) return notify('Move cancelled: those cards are no longer where they were.', 'bad');
  }
  let moved = 0;
  store.mutate(orphan ? 'reparent and orphan' : 'reparent', (d) => {
    if (!has(d, target)) return;
    for (const i of movers) model.unlinkCompanion(d, i, target);
    for (const i of movers) {
      if (!has(d, i)) continue;
      if (orphan) model.sliceNode(d, i);
      if (model.reparent(d, i, target)) moved += 1;
    }
  });
  if (!moved) return;
  const lead = moved === 1 ? '1 card is' : `${moved} cards are`;
  const tail = orphan ? ' — their children stayed behind as roots.' : ' — their branches came along.';
  notify(
    `${lead} under "${cardLabel(store.doc.nodes[target])}" now${tail}${refused ? ` ${refused} could not move.` : ''} ${undoKey()} puts it back.`,
    'ok',
  );
}

export function reparentMenu(m, ids, target) {
  const cards = ids.length === 1 ? '1 card' : `${ids.length} cards`;
  const key = formatKey(target);
  return [
    { label: `Reparent with descendants — ${cards} under ${key}`, run: () => reparentUnder(m, ids, target, false) },
    {
      label: `Reparent and orphan — ${cards} under ${key}, kids become roots`,
      run: () => reparentUnder(m, ids, target, true),
    },
  ];
}
