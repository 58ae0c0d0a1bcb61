// Level of detail: how much of each card is drawn ("full", "shell" or "dot"), which cards are
// mounted, culled or parked, and the zoom floor and zoom position the frame shows.
import { readMediaZoom, MEDIA_ZOOM_DEFAULT } from '../media/media-zoom.js';
import { finite } from '../common/plain.js';

export const DOT_FRACTION = 0.5;
export const HYSTERESIS = 0.12;
export const FLOOR_NODES = 120;
export const FULL_BUDGET = 240;
export const DISTANCE_HOLD = 0.22;
export const ROUTE_CABLE_CAP = Infinity;
// In the shell tier, past this many cards in the view and its margin the tiles paint the shells:
// the window laid out and painted a screen of a thousand shell elements in one frame of a third of
// a second.
export const SHELL_BUDGET = FULL_BUDGET;
const HOLD_FACTOR = (1 - DISTANCE_HOLD) ** 2;
const HARD_FLOOR = 0.0001;

/** The tier of a card at a scale, with hysteresis around the media edge. */
export function tierForScale(scale, current, mediaEdge) {
  if (!finite(scale)) return 'full';
  const edge = finite(mediaEdge) ? mediaEdge : MEDIA_ZOOM_DEFAULT;
  const fullFrom = current === 'full' ? edge : edge / (1 - HYSTERESIS);
  const dotBelow =
    current === 'shell' || current === 'full' ? edge * DOT_FRACTION * (1 - HYSTERESIS) : edge * DOT_FRACTION;
  if (scale < dotBelow) return 'dot';
  if (scale >= fullFrom) return 'full';
  return 'shell';
}

/** The board's tier, updated with the scale and the count of visible cards. */
export function createLod({
  floorNodes = FLOOR_NODES,
  fullBudget = FULL_BUDGET,
  shellBudget = SHELL_BUDGET,
  mediaEdge = readMediaZoom,
} = {}) {
  const edgeNow = () => (typeof mediaEdge === 'function' ? mediaEdge() : mediaEdge);
  const lod = {
    tier: 'full',
    shellBudget,
    get fullBudget() {
      const edge = edgeNow();
      return finite(edge) && edge <= 0 ? Infinity : fullBudget;
    },
    update(scale, nodeCount) {
      const next = nodeCount <= floorNodes ? 'full' : tierForScale(scale, lod.tier, edgeNow());
      const changed = next !== lod.tier;
      lod.tier = next;
      return changed;
    },
    reset() {
      lod.tier = 'full';
    },
  };
  return lod;
}

function hasIn(set, id) {
  if (!set) return false;
  if (Array.isArray(set)) return set.includes(id);
  return typeof set.has === 'function' && set.has(id);
}

/** Selected, edited and held cards are always full; the others take the board's tier. */
export function tierForNode(baseTier, id, context = {}) {
  if (
    hasIn(context.selected, id) ||
    (context.editingId != null && context.editingId === id) ||
    hasIn(context.pinned, id)
  )
    return 'full';
  return baseTier;
}

/** Whether the shells in view are too many for elements, with hysteresis around the budget. */
export function crowdedShells(count, was, budget = SHELL_BUDGET) {
  if (!finite(count)) return Boolean(was);
  return count > (was ? budget * (1 - HYSTERESIS) : budget);
}

export function zoomFloor(fitScale, hardFloor) {
  const hard = finite(hardFloor) && hardFloor > 0 ? hardFloor : HARD_FLOOR;
  if (!finite(fitScale) || fitScale <= 0) return hard;
  return Math.max(HARD_FLOOR, Math.min(hard, fitScale));
}

export function zoomPosition(scale, floor, max) {
  if (![scale, floor, max].every(finite)) return 0;
  if (!(floor > 0) || !(max > floor)) return 100;
  if (scale <= floor) return 0;
  if (scale >= max) return 100;
  return Math.round((100 * Math.log(scale / floor)) / Math.log(max / floor));
}

export function canRouteCables(tier, cableCount) {
  if (tier === 'dot') return false;
  return finite(cableCount) && cableCount <= ROUTE_CABLE_CAP;
}

/** The boxes whose screen box meets the viewport grown by the margin, edges inclusive. */
export function cullToViewport(boxes, camera, rect, margin = 0) {
  const s = camera.scale;
  const w = rect?.width ?? rect?.w ?? 0;
  const h = rect?.height ?? rect?.h ?? 0;
  const out = [];
  for (const b of boxes ?? []) {
    const x = b.x * s + camera.x;
    const y = b.y * s + camera.y;
    if (x <= w + margin && x + b.w * s >= -margin && y <= h + margin && y + b.h * s >= -margin) out.push(b);
  }
  return out;
}

function mapGet(map, id) {
  if (!map) return undefined;
  if (typeof map.get === 'function') return map.get(id);
  return Object.hasOwn(map, id) ? map[id] : undefined;
}

/** Which cards to mount, rebuild, promote, demote, sync, unmount and park. */
export function planMount(input) {
  const {
    visible = [],
    mounted = new Map(),
    signatures,
    baseTier = 'full',
    epoch = 0,
    alive,
    context = {},
  } = input ?? {};
  const budget =
    typeof input?.fullBudget === 'number' && !Number.isNaN(input.fullBudget) ? input.fullBudget : FULL_BUDGET;
  const isAlive = (id) => (alive ? hasIn(alive, id) : true);
  const held = [];
  const rest = [];
  const wanted = new Map();
  visible.forEach((id, order) => {
    const isHeld = tierForNode(null, id, context) === 'full';
    wanted.set(id, isHeld ? 'full' : baseTier);
    if (isHeld) held.push(id);
    else rest.push({ id, order });
  });
  const { focus, centres } = context;
  // The ranking only decides who gets the full tier's places; when every card that wants
  // one gets one, visible order stands.
  const wantFull = held.length + (baseTier === 'full' ? rest.length : 0);
  if (focus && centres && rest.length >= 2 && baseTier === 'full' && wantFull > budget) {
    const dist = (id) => {
      const c = mapGet(centres, id);
      if (!c) return Infinity;
      const d = (c.x - focus.x) ** 2 + (c.y - focus.y) ** 2;
      return mapGet(mounted, id)?.tier === 'full' ? d * HOLD_FACTOR : d;
    };
    for (const r of rest) r.d = dist(r.id);
    rest.sort((a, b) => (a.d === b.d ? a.order - b.order : a.d < b.d ? -1 : 1));
  }
  // Past the budget a card falls back to the shell tier, or stays a dot when the board is
  // drawn in dots: a rubber band over thousands of dots would otherwise build a shell for
  // each of them.
  const past = baseTier === 'dot' ? 'dot' : 'shell';
  const tiers = new Map();
  let fullUsed = 0;
  for (const id of [...held, ...rest.map((r) => r.id)]) {
    let tier = wanted.get(id);
    if (tier === 'full') {
      if (fullUsed < budget) fullUsed += 1;
      else tier = past;
    }
    tiers.set(id, tier);
  }
  const plan = { mount: [], unmount: [], rebuild: [], promote: [], demote: [], sync: [], park: [], tiers, fullUsed };
  const seen = new Set();
  for (const id of visible) {
    if (seen.has(id)) continue;
    seen.add(id);
    const tier = tiers.get(id);
    const was = mapGet(mounted, id);
    if (!was) {
      plan.mount.push({ id, tier });
      continue;
    }
    const stale = was.sig !== mapGet(signatures, id) || was.epoch !== epoch;
    if (was.tier !== tier) {
      (tier === 'full' ? plan.promote : plan.demote).push({ id, tier, from: was.tier, stale });
      if (was.tier === 'full' && isAlive(id)) plan.park.push({ id, from: was.tier, reason: 'demote' });
    } else if (stale) plan.rebuild.push({ id, tier });
    else plan.sync.push({ id, tier });
  }
  const ids = mounted instanceof Map ? mounted.keys() : Object.keys(mounted);
  for (const id of ids) {
    if (seen.has(id)) continue;
    plan.unmount.push(id);
    if (mapGet(mounted, id)?.tier === 'full' && isAlive(id)) plan.park.push({ id, from: 'full', reason: 'unmount' });
  }
  return plan;
}
