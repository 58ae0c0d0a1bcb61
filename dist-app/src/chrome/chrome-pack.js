// Which groups of controls fit in a bar of a given width: required groups always stay, the
// others by rank; a row that cannot show every group at natural width switches to compact
// widths as a whole. Pure.

const DEFAULT_GAP = 4;
const DEFAULT_OVERFLOW_WIDTH = 28;

const finiteOr = (v, fallback) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

/** One group with its defaults; a group without a key is a programming error. */
export function normalizeGroup(input, index) {
  const g = input && typeof input === 'object' ? input : {};
  const key = typeof g.key === 'string' ? g.key.trim() : '';
  if (!key) throw new Error(`chrome-pack: group ${index} needs a key`);
  const width = Math.max(0, finiteOr(g.width, 0));
  return Object.freeze({
    key,
    width,
    compactWidth: Math.min(width, Math.max(0, finiteOr(g.compactWidth, width))),
    priority: finiteOr(g.priority, 0),
    required: g.required === true,
    order: index,
  });
}

function cleanGroups(groups) {
  const list = (Array.isArray(groups) ? groups : []).map(normalizeGroup);
  const seen = new Set();
  for (const g of list) {
    if (seen.has(g.key)) throw new Error(`chrome-pack: duplicate group key "${g.key}"`);
    seen.add(g.key);
  }
  return list;
}

// One mode: keep every optional group, then one fewer (the lowest-ranked goes first), down to
// none; the first try that fits wins, else the try with none is taken as not fitting.
function attempt(groups, compact, available, gap, overflowWidth) {
  const widthOf = (g) => (compact ? g.compactWidth : g.width);
  const required = groups.filter((g) => g.required);
  const ranked = groups.filter((g) => !g.required).sort((a, b) => b.priority - a.priority || a.order - b.order);
  for (let keep = ranked.length; keep >= 0; keep -= 1) {
    const kept = [...required, ...ranked.slice(0, keep)];
    const dropped = keep < ranked.length;
    let cost = kept.reduce((sum, g) => sum + widthOf(g), 0) + gap * Math.max(0, kept.length - 1);
    if (dropped && overflowWidth > 0) cost += gap + overflowWidth;
    if (cost <= available || keep === 0) {
      return { kept: new Set(kept.map((g) => g.key)), used: cost, fits: cost <= available, compact };
    }
  }
  return null; // not reached: keep === 0 always answers
}

/** Packs the groups into `available` pixels; see the module comment. */
export function packGroups({ available, groups, gap, overflowWidth } = {}) {
  const list = cleanGroups(groups);
  const room = finiteOr(available, 0);
  const g = finiteOr(gap, DEFAULT_GAP);
  const over = finiteOr(overflowWidth, DEFAULT_OVERFLOW_WIDTH);
  const natural = attempt(list, false, room, g, over);
  const chosen = natural.fits && natural.kept.size === list.length ? natural : attempt(list, true, room, g, over);
  const widths = new Map(list.map((x) => [x.key, chosen.compact ? x.compactWidth : x.width]));
  const visible = list.filter((x) => chosen.kept.has(x.key)).map((x) => x.key);
  const overflow = list.filter((x) => !chosen.kept.has(x.key)).map((x) => x.key);
  return Object.freeze({
    visible: Object.freeze(visible),
    overflow: Object.freeze(overflow),
    overflowVisible: overflow.length > 0,
    compact: chosen.compact,
    used: chosen.used,
    fits: chosen.fits,
    available: room,
    widthOf: (key) => (chosen.kept.has(key) ? widths.get(key) : 0),
  });
}

/** The width a label gets: whole when it fits, cut to the room down to `min`, else hidden. */
export function fitLabel({ available, preferred, min, max } = {}) {
  const room = Math.max(0, finiteOr(available, 0));
  const want = Math.max(0, finiteOr(preferred, 0));
  const lo = Math.max(0, finiteOr(min, 0));
  const hi = Math.max(lo, finiteOr(max, want));
  const target = Math.min(want, hi);
  if (room >= target) return Object.freeze({ width: target, truncated: false, shown: target > 0 });
  if (room >= lo) return Object.freeze({ width: room, truncated: true, shown: room > 0 });
  return Object.freeze({ width: 0, truncated: false, shown: false });
}

// A sweep is a check, not a hot path; past this many widths it is a caller's mistake.
const MAX_SWEEP_STEPS = 100000;

/** Packs every width from `from` to `to` and reports each step that hides a group that was visible. */
export function sweepMonotonic({ groups, from, to, step, gap, overflowWidth } = {}) {
  const list = cleanGroups(groups);
  const start = finiteOr(from, 0);
  const end = finiteOr(to, start);
  const s = finiteOr(step, 1) > 0 ? finiteOr(step, 1) : 1;
  if ((end - start) / s > MAX_SWEEP_STEPS)
    throw new Error(`chrome-pack: a sweep of more than ${MAX_SWEEP_STEPS} steps`);
  const breaks = [];
  let before = null;
  for (let width = start; width <= end; width += s) {
    const shown = packGroups({ available: width, groups: list, gap, overflowWidth }).visible;
    if (before) {
      const now = new Set(shown);
      const lost = before.filter((key) => !now.has(key));
      if (lost.length) breaks.push(Object.freeze({ width, lost: Object.freeze(lost) }));
    }
    before = shown;
  }
  return Object.freeze({ ok: breaks.length === 0, breaks: Object.freeze(breaks) });
}
