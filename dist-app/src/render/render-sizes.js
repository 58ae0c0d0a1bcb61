// The sizes cards are drawn at. Only a card drawn in the full tier says how large it is; a
// card never drawn so takes an estimate, and a card whose authored size or scale changed since
// it was read takes the read size brought to the new scale until it is read again.
import { PAYLOAD_TYPES } from '../model/schema.js';
import { typeEstimate } from '../layout/layout-metrics.js';
import { normalizeSide, readScale } from '../interaction/node-size.js';
import { finite } from '../common/plain.js';

export const DEFAULT_W = 180;
export const DEFAULT_H = 44;

// The size and scale the user gave a card.
export function authored(node) {
  return { aw: normalizeSide(node?.boxW), ah: normalizeSide(node?.boxH), as: readScale(node) };
}

const sameBar = (p, q) => (!p && !q) || (p && q && p.top === q.top && p.h === q.h && p.left === q.left && p.w === q.w);

// `drawn(id)` answers whether the card has an element now: its read size then holds as read.
export function createSizeCache({ drawn }) {
  const sizes = new Map(); // id -> {w, h, bar, aw, ah, as}
  let version = 0; // counts every change of a read size

  // The size a card is drawn at: {w, h, bar}.
  function measure(node, id) {
    const a = authored(node);
    const c = sizes.get(id);
    if (c) {
      if (drawn(id) || (c.aw === a.aw && c.ah === a.ah && c.as === a.as)) return { w: c.w, h: c.h, bar: c.bar };
      const k = c.as > 0 ? a.as / c.as : 1;
      const w = a.aw > 0 ? a.aw : Math.round(c.w * k);
      const h = Math.max(a.ah, Math.round(c.h * k));
      let bar = c.bar;
      if (bar && k !== 1)
        bar = {
          top: Math.round(bar.top * k),
          h: Math.round(bar.h * k),
          left: Math.round(bar.left * k),
          w: Math.round(bar.w * k),
        };
      return { w, h, bar };
    }
    // Never drawn: a media card takes its type's estimate (its media sets its size), any
    // other the automatic card size, each at the card's scale.
    const guess = node && PAYLOAD_TYPES.includes(node.type) ? typeEstimate(node.type) : { w: DEFAULT_W, h: DEFAULT_H };
    return { w: a.aw || Math.round(guess.w * a.as), h: a.ah || Math.round(guess.h * a.as), bar: null };
  }

  // Keeps what a full card was read at. Answers null when nothing changed, else whether its
  // drawn box or bar changed ({moved}).
  function learn(node, id, read) {
    const w = finite(read?.w) && read.w > 0 ? read.w : DEFAULT_W;
    const h = finite(read?.h) && read.h > 0 ? read.h : DEFAULT_H;
    const bar = read?.bar ?? null;
    const a = authored(node);
    const c = sizes.get(id);
    if (c && c.w === w && c.h === h && sameBar(c.bar, bar) && c.aw === a.aw && c.ah === a.ah && c.as === a.as)
      return null;
    const moved = !c || c.w !== w || c.h !== h || !sameBar(c.bar, bar);
    sizes.set(id, { w, h, bar, ...a });
    version += 1;
    return { moved };
  }

  return {
    measure,
    learn,
    has: (id) => sizes.has(id),
    get count() {
      return sizes.size;
    },
    get version() {
      return version;
    },
    // A change that makes every read size stale (a new look of the cards).
    clear() {
      sizes.clear();
      version += 1;
    },
    // A batch of reads landed (sizes read ahead of a layout).
    touch() {
      version += 1;
    },
  };
}
