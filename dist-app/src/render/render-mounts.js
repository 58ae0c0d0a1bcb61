// Which cards near the view are elements, in which tier, and in what order they are built:
// the renderer asks this planner each frame the view or the board changed, then does the
// element work it lists. Elements that leave are parked a while, so a card that comes back
// unchanged is put back instead of built again.
import { planMount } from './lod.js';
import { centreOf } from './board-geometry.js';
import { recordFault } from '../app/registry.js';

export const MEASURE_BUDGET = 64;
export const PARK_CAP = 400;
// While the board moves, building elements stops once this much of the frame is spent
// (nearest cards first); the rest follow in the next frames.
export const BUILD_MS = 6;
export const BUILD_LEAST = 24;
// While the board moves over the kept dot tiles, at most this many of the screen's cards they
// show are planned a frame (nearest the middle first): more than a frame builds. None while
// it zooms in the shell tier (the renderer's plan says why).
export const MOVING_PLAN = 48;
// At rest the cards near the view come at this much a frame, nearest first.
export const REST_BUILD_MS = 10;

// The mounted elements (id -> {el, tier, sig, epoch, measuring}) and the parked ones.
export function createElementPool({ unwatch }) {
  const mounted = new Map();
  const parked = new Map(); // id -> {el, sig, epoch}

  function park(id, entry) {
    if (!entry.el) return;
    parked.delete(id);
    parked.set(id, { el: entry.el, sig: entry.sig, epoch: entry.epoch });
    while (parked.size > PARK_CAP) parked.delete(parked.keys().next().value);
  }

  return {
    mounted,
    parked,
    park,
    // A parked element drawn at this signature and epoch, taken out of the park.
    take(id, tier, sig, epoch) {
      const p = parked.get(id);
      if (!p) return null;
      parked.delete(id);
      return tier === 'full' && p.sig === sig && p.epoch === epoch ? p.el : null;
    },
    // An element that leaves the board, parked when asked (a card being measured is not kept).
    release(id, entry, parkIt) {
      if (entry.el) unwatch(entry.el);
      entry.el?.remove();
      if (parkIt && !entry.measuring) park(id, entry);
    },
  };
}

// How far a point is from the focus, squared: what orders cards nearest the middle first.
export const fromFocus = (c, focus) => (c.x - focus.x) ** 2 + (c.y - focus.y) ** 2;

// The nearest few cards with no read size that lie near the view (within the margin of each of
// its edges), kept in a short sorted list; visit order breaks ties. Bounded only past the far
// edges, every card above and left of the view was a candidate: on a board of thousands the
// renderer built and measured a budget of far-off cards in every draw at rest, for good.
export function nearestUnmeasured({
  order,
  known,
  inside,
  boxes,
  camera,
  rect,
  margin,
  focus,
  budget = MEASURE_BUDGET,
}) {
  const s = camera.scale;
  const best = [];
  for (const id of order) {
    if (known(id) || inside(id)) continue;
    const b = boxes.get(id);
    if (!b) continue;
    const left = b.x * s + camera.x;
    const top = b.y * s + camera.y;
    if (left > rect.width + margin || top > rect.height + margin) continue;
    if (left + b.w * s < -margin || top + b.h * s < -margin) continue;
    const d = fromFocus(centreOf(b), focus);
    if (best.length === budget && d >= best[best.length - 1].d) continue;
    let at = best.length;
    while (at > 0 && best[at - 1].d > d) at -= 1;
    best.splice(at, 0, { id, d });
    if (best.length > budget) best.pop();
  }
  return best.map((c) => c.id);
}

// Where the tiles draw (the dot tier, or `tier` when they paint it), a card the plan leaves in
// that tier is painted on the tiles, not mounted, unless it is one of `proxies` (lit, or under
// the pointer): those answer as elements over the tiles.
// While the tiles do not yet cover the screen (the board came into their tier, or the view
// jumped), the cards that have elements keep them as they are, so nothing on screen goes
// blank; they go once the tiles are there. (The plan lists for unmounting every element the
// tiles' tier no longer asks for, which is all but the proxies: those of live cards stay too.)
export function keepElementsOnly(p, proxies, retain, alive, tier = 'dot') {
  const tiled = (x) => x.tier === tier && !proxies.has(x.id);
  p.mount = p.mount.filter((x) => !tiled(x));
  for (const key of ['rebuild', 'sync', 'promote', 'demote']) {
    if (!retain) for (const x of p[key]) if (tiled(x)) p.unmount.push(x.id);
    p[key] = p[key].filter((x) => !tiled(x));
  }
  if (retain) {
    const kept = new Set(p.unmount.filter(alive));
    p.unmount = p.unmount.filter((id) => !kept.has(id));
    p.park = p.park.filter((x) => !(x.reason === 'unmount' && kept.has(x.id)));
  }
}

// Ids in the order of their places (`pos`), each place looked up once.
export const byPlace = (ids, pos) =>
  ids
    .map((id) => ({ id, at: pos.get(id) }))
    .sort((p, q) => p.at - q.at)
    .map((k) => k.id);

// The frame's mount plan. `wanted` are the cards that must be elements (inside the view, being
// measured, dragged in and held), `signature(id)` what a card is drawn from; where the tiles
// draw, `dots` says which cards stay elements over them ({proxies, retain}).
// A card's signature is worked out when asked for (the plan asks only of cards with elements, the
// builder of those it builds): a change of tier that brought thousands of cards into view spent
// a frame on the signatures of cards built frames later, if at all.
export function planFrame({ wanted, pos, mounted, signature, tier, epoch, fullBudget, alive, context, dots }) {
  const visible = byPlace([...wanted], pos);
  const known = new Map();
  const signatures = {
    get(id) {
      if (!known.has(id)) {
        try {
          known.set(id, signature(id));
        } catch (error) {
          recordFault(`render.mount.${id}`, error);
          known.set(id, '');
        }
      }
      return known.get(id);
    },
  };
  const p = planMount({ visible, mounted, signatures, baseTier: tier, epoch, fullBudget, alive, context });
  if (dots) keepElementsOnly(p, dots.proxies, dots.retain, (id) => alive.has(id), tier);
  return { p, signatures };
}

// The element work of a plan, in the order it is done: while the board moves and there is much
// of it, nearest `focus` first. At rest new elements keep plan order (the order they are laid
// in decides which of two overlapping cards is on top) and the changes of tier of elements
// already shown follow, nearest first when many: a change of tier may wait for later frames,
// the element meanwhile drawn in the tier it had.
export function buildOrder(p, { still, centre, focus }) {
  const step = (list, name) => list.map((x) => ({ ...x, step: name }));
  const built = [...step(p.mount, 'mount'), ...step(p.rebuild, 'rebuild')];
  const swaps = [...step(p.demote, 'swap'), ...step(p.promote, 'swap')];
  // each distance worked out once and kept beside its card: a change of tier sorts thousands
  const nearest = (list) =>
    list
      .map((b) => ({ b, d: fromFocus(centre(b.id), focus) }))
      .sort((p, q) => p.d - q.d)
      .map((k) => k.b);
  if (!still && built.length + swaps.length > BUILD_LEAST) return nearest([...built, ...swaps]);
  return [...built, ...(swaps.length > BUILD_LEAST ? nearest(swaps) : swaps)];
}

// The summary of a plan the renderer's stats show.
export const planCounts = (p) => ({
  mount: p.mount.length,
  unmount: p.unmount.length,
  rebuild: p.rebuild.length,
  promote: p.promote.length,
  demote: p.demote.length,
  sync: p.sync.length,
  park: p.park.length,
});
