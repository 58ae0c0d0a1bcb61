// "Auto colour": every branch under a card gets its own hue, shaded by depth and readable on
// the board's background. Hues keep clear of the colours the theme already uses for cards and
// the canvas, and are spread by the golden ratio from an offset fixed by the card's id, so a
// branch keeps its colour when Auto colour runs again.

import { oklab, contrastRatio } from '../highlight/highlight-palette.js';
import { hexChannels, channelsToHex } from './themes.js';
import { NODE_COLOURS } from '../tray/tray-commands.js';
import * as model from '../model/model.js';

export const CHROMA_FLOOR = 0.045;
export const BAND = 22;
export const BRANCH_CHROMA = 0.13;
export const CONTRAST_FLOOR = 3.4;
export const GROUND_DEFAULT = '#12121c';
export const FNV_OFFSET = 2166136261;
export const FNV_PRIME = 16777619;
export const OFFSET_MODULUS = 9973;
export const OCCUPIED_TOKENS = Object.freeze([...NODE_COLOURS.map((c) => `--${c.token}`), '--canvas-bg', '--card-bg']);

const GOLDEN = 0.6180339887498949;
const GAMUT_SLACK = 0.0005;
const GAMUT_HALVINGS = 24;
const LIGHT_STEP = 0.03;
const LIGHT_STEPS = 14;
const UNKNOWN_GROUND_L = 0.15;
const RUNGS = 4;
const clamp01 = (v) => Math.min(1, Math.max(0, v));
const mod = (v, m) => ((v % m) + m) % m;

/** True for a "#rgb" or "#rrggbb" colour. */
export function isHex(value) {
  return hexChannels(value) !== null;
}

/** OKLCH {L, C, h (degrees)} of a colour; null for a value that is not one. */
export function oklchOf(hex) {
  const lab = oklab(hex);
  if (!lab) return null;
  return { L: lab.L, C: Math.hypot(lab.a, lab.b), h: mod((Math.atan2(lab.b, lab.a) * 180) / Math.PI, 360) };
}

function linearRgb(L, C, h) {
  const rad = (h * Math.PI) / 180;
  const a = C * Math.cos(rad);
  const b = C * Math.sin(rad);
  const l = (L + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m = (L - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s = (L - 0.0894841775 * a - 1.291485548 * b) ** 3;
  return [
    4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
    -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
    -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s,
  ];
}

const inGamut = (rgb) => rgb.every((c) => c >= -GAMUT_SLACK && c <= 1 + GAMUT_SLACK);
const gammaOf = (c) => (c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055);

/** The sRGB "#rrggbb" of an OKLCH colour; out of gamut, the largest chroma in gamut up to C. */
export function oklchToHex(L, C, h) {
  let rgb = linearRgb(L, C, h);
  if (!inGamut(rgb)) {
    let lo = 0;
    let hi = C;
    for (let i = 0; i < GAMUT_HALVINGS; i++) {
      const mid = (lo + hi) / 2;
      if (inGamut(linearRgb(L, mid, h))) lo = mid;
      else hi = mid;
    }
    rgb = linearRgb(L, lo, h);
  }
  return channelsToHex(rgb.map((c) => gammaOf(clamp01(c)) * 255));
}

/** The contrast ratio of two colours; null when either is not a colour. */
export function contrastWith(a, b) {
  return contrastRatio(a, b);
}

/** The arcs [start, end) of hue left free by the occupied hues, each blocking ±band degrees. */
export function allowedArcs(occupied, band = BAND) {
  const hues = (Array.isArray(occupied) ? occupied : []).filter((h) => Number.isFinite(h));
  if (!hues.length) return [[0, 360]];
  const blocked = new Uint8Array(360);
  for (const h of hues) for (let i = 0; i <= 2 * band; i++) blocked[mod(Math.round(h - band + i), 360)] = 1;
  const arcs = [];
  for (let d = 0; d < 360; d++) {
    if (blocked[d]) continue;
    const last = arcs.at(-1);
    if (last && last[1] === d) last[1] = d + 1;
    else arcs.push([d, d + 1]);
  }
  if (!arcs.length) return [[0, 360]];
  if (arcs.length > 1 && arcs[0][0] === 0 && arcs.at(-1)[1] === 360) {
    const tail = arcs.pop();
    arcs[0] = [tail[0] - 360, arcs[0][1]];
  }
  return arcs;
}

/** `count` hues spread over the arcs by the golden ratio from `offset` (0..1). */
export function spreadHues(count, arcs, offset = 0) {
  const list = Array.isArray(arcs) && arcs.length ? arcs : [[0, 360]];
  const total = list.reduce((s, [a, b]) => s + (b - a), 0);
  const out = [];
  for (let i = 0; i < count; i++) {
    let want = mod(offset + i * GOLDEN, 1) * total;
    let hue = null;
    for (const [a, b] of list) {
      if (b - a >= want) {
        hue = mod(a + want, 360);
        break;
      }
      want -= b - a;
    }
    out.push(hue ?? mod(list.at(-1)[1], 360));
  }
  return out;
}

/** The 32-bit FNV-1a hash of a text's UTF-16 code units, as an offset in 0..1. */
export function idOffset(id) {
  const text = String(id ?? '');
  let h = FNV_OFFSET;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, FNV_PRIME) >>> 0;
  }
  return (h % OFFSET_MODULUS) / OFFSET_MODULUS;
}

/** The colour of a card at `depth` in a branch of `hue`, readable on `ground` where it can be. */
export function branchColour(hue, depth, ground) {
  const groundL = oklab(ground)?.L ?? UNKNOWN_GROUND_L;
  const dark = groundL < 0.5;
  const rung = mod(Number.isFinite(depth) ? Math.floor(depth) : 0, RUNGS) / RUNGS;
  const L = clamp01(dark ? 0.62 + rung * 0.26 : 0.48 - rung * 0.26);
  const first = oklchToHex(L, BRANCH_CHROMA, hue);
  const ratioOf = (hex) => contrastWith(hex, ground);
  const r0 = ratioOf(first);
  if (r0 === null || r0 >= CONTRAST_FLOOR) return first;
  let best = first;
  let bestRatio = r0;
  for (let i = 1; i <= LIGHT_STEPS; i++) {
    const hex = oklchToHex(clamp01(L + (dark ? 1 : -1) * LIGHT_STEP * i), BRANCH_CHROMA, hue);
    const r = ratioOf(hex);
    if (r >= CONTRAST_FLOOR) return hex;
    if (r > bestRatio) {
      best = hex;
      bestRatio = r;
    }
  }
  return best;
}

/** [id, colour] for every card under `rootId` (not the root itself), branch by branch in preorder. */
export function autoColourPlan(doc, rootId, { ground = GROUND_DEFAULT, occupied = [] } = {}) {
  const nodes = doc?.nodes;
  const has = (id) => typeof id === 'string' && Boolean(nodes) && Object.hasOwn(nodes, id);
  if (!has(rootId)) return [];
  const seen = new Set([rootId]);
  const branches = [];
  for (const kid of Array.isArray(nodes[rootId].kids) ? nodes[rootId].kids : []) {
    if (has(kid) && !seen.has(kid)) {
      seen.add(kid);
      branches.push(kid);
    }
  }
  if (!branches.length) return [];
  const hues = spreadHues(branches.length, allowedArcs(occupied, BAND), idOffset(rootId));
  const shades = new Map(); // depth -> colour, per branch
  const plan = [];
  branches.forEach((top, i) => {
    shades.clear();
    const stack = [[top, 0]];
    while (stack.length) {
      const [id, depth] = stack.pop();
      const rung = depth % RUNGS;
      if (!shades.has(rung)) shades.set(rung, branchColour(hues[i], rung, ground));
      plan.push([id, shades.get(rung)]);
      const kids = Array.isArray(nodes[id].kids) ? nodes[id].kids : [];
      for (let k = kids.length - 1; k >= 0; k--) {
        const kid = kids[k];
        if (!has(kid) || seen.has(kid)) continue;
        seen.add(kid);
        stack.push([kid, depth + 1]);
      }
    }
  });
  return plan;
}

/** The board's background and the hues its card colours already use, from the live style. */
export function liveSurfaces(doc = globalThis.document) {
  const view = doc?.defaultView;
  if (!doc?.body || typeof view?.getComputedStyle !== 'function') return { ground: GROUND_DEFAULT, occupied: [] };
  const style = view.getComputedStyle(doc.body);
  const read = (token) => style.getPropertyValue(token).trim();
  const canvas = read('--canvas-bg');
  const ground = isHex(canvas) ? canvas : GROUND_DEFAULT;
  const occupied = [];
  for (const token of OCCUPIED_TOKENS) {
    const lch = oklchOf(read(token));
    if (lch && lch.C >= CHROMA_FLOOR) occupied.push(lch.h);
  }
  return { ground, occupied };
}

/** Colours the branches under `rootId` as one change "auto colour"; answers the cards coloured. */
export function autoColourSubtree(store, rootId, surfaces = liveSurfaces()) {
  const plan = autoColourPlan(store?.doc, rootId, surfaces ?? liveSurfaces());
  if (!plan.length) return 0;
  store.mutate('auto colour', (d) => {
    for (const [id, hex] of plan) {
      if (!Object.hasOwn(d.nodes, id)) continue;
      model.setField(d, id, 'color', hex);
      model.setField(d, id, 'edgeColor', hex);
    }
  });
  return plan.length;
}
