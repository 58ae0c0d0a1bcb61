// What the editing tools share: plain reads of their arguments and the draft, a card's time
// stamp, and a new card seated where the page's own add would seat it.
import * as model from '../../model/model.js';
import { spawnSeat, rootSpawnSeat, seatSourcesOf } from '../../layout/spawn-seat.js';
import { NODE_COLOURS } from '../../tray/tray-commands.js';
import { unwrapDraft } from '../../store/draft.js';

export const own = (map, key) => (map && Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined);
export const has = (args, key) => Object.prototype.hasOwnProperty.call(args, key) && args[key] !== undefined;
export const trimmed = (v) => (typeof v === 'string' ? v.trim() : '');
export const plural = (n, one, many = `${one}s`) => (n === 1 ? one : many);
export const TOKENS = NODE_COLOURS.map((c) => c.token);
export const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

export function stamp(node) {
  node.updatedAt = model.nowIso();
}

// The seat is found as the page's own add finds it: among the cards the renderer knows near it
// and at the sizes they are drawn at, not by a walk of the whole board; and on the board as the
// wave has left it so far, read plainly: through the wave's draft every card read is a view, and
// the layout of the parent's branch read that way cost a new card a fifth of a second in the
// window.
export function newCard(doc, parentId, { type, text, payload, body }, renderer = null) {
  let seat = null;
  try {
    const sources = seatSourcesOf(renderer);
    const board = unwrapDraft(doc);
    seat = parentId
      ? spawnSeat(board, parentId, 'child', { ...sources, type })
      : rootSpawnSeat(board, { mounted: sources.mounted, type });
  } catch {
    seat = null;
  }
  if (!seat) seat = parentId ? { x: doc.nodes[parentId].x ?? 0, y: doc.nodes[parentId].y ?? 0 } : { x: 0, y: 0 };
  const options = {
    parentId: parentId ?? null,
    type,
    text,
    x: Math.round(seat.x),
    y: Math.round(seat.y),
    source: 'ai',
  };
  if (payload) options.payload = payload;
  if (body) options.body = body;
  return model.makeNode(doc, options);
}
