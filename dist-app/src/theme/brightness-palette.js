// Brightness as colours, not as a filter. A filter over the page dims text with its ground, so
// below about half brightness no text kept its contrast. Instead the surfaces move (their
// channels scaled, as the filter scaled them) and every ink is worked out again from the surfaces
// it is drawn on, keeping the contrast it has in the theme, and never less than it needs to be
// read. Where the surfaces sit so that no ink could be read on all of them (a light theme dimmed
// to mid grey), they are moved on to the nearest brightness where it can.
// Pure: the painter lives in token-paint.js.

import { hexChannels, channelsToHex, relativeLuminance, relight, rung } from './themes.js';
import { BRIGHTNESS_DEFAULT } from './brightness.js';

const CHROME = ['--surface-base', '--surface-raised', '--surface-sunken', '--surface-inset'];
// Chrome text also sits straight on the board (the zoom pill, the bar's name).
const UNDER_TEXT = [...CHROME, '--canvas-bg'];
const BOARD = ['--canvas-bg', '--card-bg'];

// Grounds that move with the brightness. `--card-fill` moves only where a theme makes it a plain
// colour; elsewhere the sheets mix it from the moved card ground.
const MOVED = [...CHROME, '--radar-ground', ...BOARD, '--card-fill'];

// Grounds the sheets mix from other tokens: [token, tint token, tint share, ground token].
const MIXES = [
  ['--card-fill', '--node-default-tint', 0.16, '--card-bg'],
  ['--card-rim-base', '--node-default-tint', 0.55, '--card-line'],
  // A search's mark under found words on a card: the warning colour washed over the card. The
  // sheet mixes it while nothing is painted; dimmed, it is painted as a ground of the card text.
  ['--card-mark', '--state-dirty', 0.38, '--card-fill'],
];

// A pressed toggle of the bars is washed with a fifth of its own accent over the raised surface:
// the accent is read on a ground made partly of itself. [ink, share, ground token]
const WASHES = [['--accent', 0.2, '--surface-raised']];

// [ink, the grounds it is drawn on, the contrast it must keep where its theme gives it more, and
// for texts the theme's ink of the other side, whose tint they take when they cross (a near-grey
// re-lit to the far side comes out tinted)].
// Order matters: an ink that is another's ground (the accent under its button text) comes first.
const TEXT = 4.5;
const PART = 3;
const INVERSE = '--text-inverse';
const INKS = [
  ['--line-hairline', CHROME, 1],
  ['--line-strong', CHROME, PART],
  ['--text-primary', UNDER_TEXT, TEXT, INVERSE],
  ['--text-secondary', UNDER_TEXT, TEXT, INVERSE],
  ['--text-muted', UNDER_TEXT, TEXT, INVERSE],
  ['--accent', CHROME, TEXT],
  ['--accent-quiet', CHROME, PART],
  ['--state-selected', CHROME, PART],
  ['--state-danger', CHROME, TEXT],
  ['--state-ok', CHROME, PART],
  ['--state-dirty', CHROME, PART],
  ['--state-review', CHROME, PART],
  ['--accent-contrast', ['--accent'], TEXT],
  ['--text-inverse', ['--state-danger'], TEXT],
  ['--card-line', BOARD, PART],
  ['--card-line-selected', BOARD, PART],
  ['--edge-stroke', ['--canvas-bg'], 1],
  ['--card-text', ['--card-bg', '--card-fill'], TEXT, INVERSE],
  ['--card-rim-ink', ['--card-rim-base'], TEXT],
  ['--attach-ink', BOARD, PART],
  ['--drop-target', ['--canvas-bg'], PART],
  ['--markup-ink', ['--canvas-bg'], PART],
];

/** Every token the brightness may paint or reads to do so. */
export const BRIGHTNESS_TOKENS = Object.freeze([
  ...new Set([...MOVED, ...INKS.map(([t]) => t), ...MIXES.flatMap(([t, tint, , ground]) => [t, tint, ground])]),
]);

// Aim a little past the contrast asked for: channels are whole numbers, so a colour re-lit to a
// luminance lands a hair either side of it.
const MARGIN = 1.02;
// Grounds are moved on until every ink keeps this much more than the least it needs (or all it
// has in the theme): on grounds near mid grey an ink can be read only as near white or near
// black, so accents and warnings would lose their colour and texts their order.
const ROOM = 1.5;
// How an ink is pushed on, step by step, until it reads on the grounds washed with itself.
const WASH_PUSH = 1.04;
const WASH_PUSH_MAX = 4;
// How far the surfaces may be moved from the brightness asked for, and in what steps.
const SEARCH_STEP = 0.01;
const SEARCH_STEPS = 60;

const ratioOf = (a, b) => (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);

function mixed(tint, share, ground) {
  const a = hexChannels(tint);
  const b = hexChannels(ground);
  return a && b ? channelsToHex(a.map((v, i) => v * share + b[i] * (1 - share))) : null;
}

// A token's colour in a set of values: its own, or mixed the way the sheets mix it.
function colourIn(values, token) {
  if (hexChannels(values[token])) return values[token];
  const mix = MIXES.find(([t]) => t === token);
  return mix ? mixed(colourIn(values, mix[1]), mix[2], colourIn(values, mix[3])) : null;
}

const reachFrom = (l, up) => (up ? 1.05 / (l + 0.05) : (l + 0.05) / 0.05);

/**
 * The ink re-lit against its moved grounds (`lums`). `wants` holds the contrast it has in the
 * theme against each, `least` the least it may keep. It stays on its side of the grounds while it
 * can be read there, else it crosses to the side where it can, taking `crossInk`'s tint. `washes`
 * are grounds mixed from the ink itself ({share, over, want}): the ink is pushed on until it
 * reads on them too.
 */
function inkAgainst(ink, lums, wants, up, least, crossInk, washes = []) {
  const bars = wants.map((w) => Math.min(w, least));
  const fits = (side) => lums.every((l, i) => reachFrom(l, side) >= bars[i]);
  const side = fits(up)
    ? up
    : fits(!up)
      ? !up
      : reachFrom(Math.max(...lums), true) >= reachFrom(Math.min(...lums), false);
  // Across, the theme's own distance means little and would bleach every colour to white: the
  // ink keeps what it needs with room to spare.
  const aims = side === up ? wants : wants.map((w) => Math.min(w, least * ROOM));
  const against = (hex) => lums.map((l) => ratioOf(relativeLuminance(hex), l));
  const under = (hex, bar) => against(hex).some((r, i) => r < bar(i) - 0.01);
  const source = side !== up && hexChannels(crossInk) ? crossInk : ink;
  const litAt = (push) => {
    const targets = lums.map((l, i) => rung(l, aims[i] * MARGIN * push, side));
    const held = Math.min(1, Math.max(0, side ? Math.max(...targets) : Math.min(...targets)));
    const lit = relight(source, held);
    // A colour without one of its channels cannot reach white: a grey can.
    return under(lit, (i) => Math.min(bars[i], reachFrom(lums[i], side))) ? relight('#000000', held) : lit;
  };
  const washShort = (hex) =>
    washes.some(
      (w) =>
        ratioOf(relativeLuminance(hex), relativeLuminance(mixed(hex, w.share, w.over))) <
        Math.min(w.want, least) - 0.01,
    );
  let lit = litAt(1);
  for (let push = WASH_PUSH; washShort(lit) && push < WASH_PUSH_MAX; push *= WASH_PUSH) lit = litAt(push);
  return { lit, short: under(lit, (i) => Math.min(wants[i], least * ROOM)) || washShort(lit) };
}

function movedGround(hex, k) {
  const c = hexChannels(hex);
  return c ? channelsToHex(c.map((v) => v * k)) : null;
}

// The whole set at one surface scale: the painted colours, and whether some ink came out short.
function derive(own, k) {
  const out = {};
  const now = { ...own };
  for (const t of MOVED) {
    const g = hexChannels(own[t]) ? movedGround(own[t], k) : null;
    if (g) out[t] = now[t] = g;
  }
  let short = false;
  for (const [token, grounds, least, cross] of INKS) {
    // The root badge's words are read on the rim: the rim is settled first.
    if (token === '--card-rim-ink') {
      const rim = rimLine(own, now);
      if (rim) out['--card-rim-base'] = now['--card-rim-base'] = rim;
    }
    const ink = own[token];
    const inkLum = relativeLuminance(ink);
    const before = grounds.map((g) => relativeLuminance(colourIn(own, g)));
    const after = grounds.map((g) => relativeLuminance(colourIn(now, g)));
    if (inkLum === null || before.includes(null) || after.includes(null)) continue;
    // Grounds the theme puts on the ink's other side (a line between two surfaces) bind nothing.
    const up = inkLum > before[0];
    const mine = before.map((l) => l < inkLum === up || l === inkLum);
    const wants = before.map((l) => ratioOf(inkLum, l)).filter((_, i) => mine[i]);
    const washes = WASHES.filter(([t]) => t === token)
      .map(([, share, over]) => ({
        share,
        over: now[over],
        want: ratioOf(inkLum, relativeLuminance(mixed(ink, share, own[over]))),
      }))
      .filter((w) => hexChannels(w.over) && Number.isFinite(w.want));
    const got = inkAgainst(
      ink,
      after.filter((_, i) => mine[i]),
      wants,
      up,
      least,
      own[cross],
      washes,
    );
    out[token] = now[token] = got.lit;
    // Moving the grounds helps only inks drawn on grounds that move.
    if (least > 1 && got.short && grounds.every((g) => MOVED.includes(g))) short = true;
  }
  const mark = markGround(own, now);
  if (mark) out['--card-mark'] = mark;
  return { out, short };
}

// A card's rim is what tells the card from the board. The sheet mixes it from the card line,
// which may cross to the board's other side while the tint stays put, so the mix can land on the
// board's own lightness: it is then re-lit away from the board until it keeps what it had there
// in the theme (3:1 at most), on its own side while there is room, else across.
function rimLine(own, now) {
  const was = colourIn(own, '--card-rim-base');
  const rim = colourIn(now, '--card-rim-base');
  const wasLum = relativeLuminance(was);
  const boardWas = relativeLuminance(own['--canvas-bg']);
  const board = relativeLuminance(now['--canvas-bg']);
  const lum = relativeLuminance(rim);
  if ([wasLum, boardWas, board, lum].includes(null)) return null;
  const want = Math.min(PART, ratioOf(wasLum, boardWas));
  if (ratioOf(lum, board) >= want) return null;
  const mine = wasLum > boardWas;
  const up = reachFrom(board, mine) >= want ? mine : !mine;
  return relight(rim, Math.min(1, Math.max(0, rung(board, want * MARGIN, up))));
}

// The mark under found words is a ground the card text is read on: where the moved warning
// colour would wash it too close to the text, it is re-lit away from the text until the text
// keeps what it had on it in the theme (AA at most).
function markGround(own, now) {
  const was = colourIn(own, '--card-mark');
  const mark = colourIn(now, '--card-mark');
  const textWas = relativeLuminance(own['--card-text']);
  const text = relativeLuminance(now['--card-text']);
  if (!was || !mark || textWas === null || text === null) return null;
  const want = Math.min(TEXT, ratioOf(textWas, relativeLuminance(was)));
  const lum = relativeLuminance(mark);
  if (ratioOf(text, lum) >= want) return null;
  const target = rung(text, want * MARGIN, lum > text);
  return relight(mark, Math.min(1, Math.max(0, target)));
}

/**
 * Colours to paint for a brightness, given the tokens' values at full brightness (the theme's,
 * with any colours of the user's over them). Nothing at the default brightness: the page is
 * then exactly the theme. Tokens whose value is not a "#rrggbb" colour are left alone.
 */
export function brightnessPaletteFor(level, own) {
  if (!(typeof level === 'number' && Number.isFinite(level) && level > 0) || level === BRIGHTNESS_DEFAULT) return {};
  const values = own && typeof own === 'object' ? own : {};
  let first = null;
  for (let i = 0; i <= SEARCH_STEPS; i++) {
    for (const k of i === 0 ? [level] : [level - i * SEARCH_STEP, level + i * SEARCH_STEP]) {
      if (k <= 0) continue;
      const got = derive(values, k);
      first ??= got;
      if (!got.short) return got.out;
    }
  }
  return first.out;
}
