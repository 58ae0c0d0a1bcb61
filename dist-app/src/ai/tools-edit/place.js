// place_node: where a card or an inserted shape sits and how big it is drawn, with every row a
// card and a shape do not share refused in words that say which it is.
import * as model from '../../model/model.js';
import { cleanField, cleanShape, HEX_RE, shapeName } from '../../model/schema.js';
import { drawnSize, isAspectLocked, pushesPastCeiling } from '../../interaction/node-size.js';
import { has, stamp, TOKENS, own, same } from './common.js';

// ---------------------------------------------------------------- placing

const CARD_ROW_WORDS = {
  color:
    'A card wears its colour too, through `color` on edit_node — that verb carries every row a card WEARS, and this one carries where it sits.',
  border:
    'A card has a `border` column of its own and it is a different thing wearing the same word — a COLOUR rather than a thickness, and nothing on the card paints it yet, so no verb here writes it. On a shape this is an outline width in pixels.',
  rotation: "Nothing on this board turns a card: `rotation` is an inserted shape's row and a card has none.",
  above:
    'A card cannot be above or below itself: `above` says which side of the CARDS an inserted shape is painted on, so the cards are what it is measured against and only a shape can carry it.',
};
const FLOORS = { boxW: 72, boxH: 28, boxScale: 0.01 };

function shownSize(v) {
  return Number.isFinite(v) ? Math.round(v) : '—';
}

// A row only a shape has, sent for a card, is refused with what the card has in its place.
function cardRowRefusal(args, id) {
  for (const name of ['w', 'h']) {
    if (has(args, name))
      return {
        ok: false,
        error: `\`${name}\` is an inserted shape's size row, and "${id}" is a card. A card is sized with boxW, boxH, boxScale — read_node reports all three.`,
      };
  }
  for (const name of ['color', 'border', 'rotation', 'above']) {
    if (has(args, name))
      return {
        ok: false,
        error: `\`${name}\` is an inserted shape's row, and "${id}" is a card. ${CARD_ROW_WORDS[name]}`,
        long: true,
      };
  }
  if (!['x', 'y', 'pinned', 'boxW', 'boxH', 'boxScale'].some((f) => has(args, f))) {
    return { ok: false, error: 'Nothing to change. Send at least one of: x, y, pinned, boxW, boxH, boxScale.' };
  }
  return null;
}

// The box sizes sent, each a number a card can hold and not under the grips' floor.
function cardSizes(args) {
  const sizes = {};
  for (const name of ['boxW', 'boxH', 'boxScale']) {
    if (!has(args, name)) continue;
    const raw = args[name];
    const value = name === 'boxScale' ? raw : Math.round(raw);
    if (!Number.isFinite(raw))
      return { refusal: { ok: false, error: `A ${name} of ${raw} is not a number a card can hold.` } };
    if (Math.abs(raw) > Number.MAX_SAFE_INTEGER)
      return {
        refusal: {
          ok: false,
          error: `A ${name} of ${raw} is past the largest whole number this app can store. That is not a size limit talking — it is simply not a number a card can hold.`,
        },
      };
    if (value > 0 && value < FLOORS[name]) {
      return {
        refusal: {
          ok: false,
          error: `A ${name} of ${raw} is under ${FLOORS[name]}, which is as small as the human's own resize grips go. Send ${FLOORS[name]} or more, or send 0 to hand it back to the card so it measures itself.`,
        },
      };
    }
    sizes[name] = value;
  }
  return { sizes };
}

// The card as the sizes would draw it: not past the ceiling, not under the grips, and no height
// on a card whose picture decides it.
function drawnRefusal(node, id, sizes) {
  const before = drawnSize(node, {});
  const after = drawnSize(node, sizes);
  if (pushesPastCeiling(before, after)) {
    return {
      ok: false,
      error: `That would draw the card at ${shownSize(after.w)} by ${shownSize(after.h)}, over the 10000 by 10000 a card may be. The box and the content scale multiply, so each one can be legal on its own and the card still past the maximum. Lower one of them.`,
    };
  }
  if (after.w < 72 || (Number.isFinite(after.h) && after.h < 28)) {
    return {
      ok: false,
      error: `That would draw the card at ${shownSize(after.w)} by ${shownSize(after.h)}, under the 72 by 28 the human's own resize grips stop at. The box and the content scale multiply, so each one can be legal on its own and the card still too small to read. Raise one of them, or send 0 to hand that axis back to the card so it measures itself.`,
    };
  }
  if (sizes.boxH > 0 && isAspectLocked(node)) {
    return {
      ok: false,
      error: `"${id}" is a ${node.type} card with media in it, so its own picture decides its height — there is no height to set here, exactly as the Inspector's height controls are refused on it for the human. Send boxW to make it wider or boxScale to scale the whole card; the height follows on its own.`,
      long: true,
    };
  }
  return null;
}

// Where the card sits and whether it is pinned; answers whether anything moved.
function moveCard(args, node) {
  let changed = false;
  for (const axis of ['x', 'y']) {
    if (!has(args, axis)) continue;
    const value = cleanField(axis, Math.round(args[axis]));
    if (node[axis] !== value) {
      node[axis] = value;
      changed = true;
    }
  }
  if (has(args, 'pinned')) {
    const value = args.pinned === true;
    if ((node.pinned === true) !== value) {
      node.pinned = value;
      changed = true;
    }
  }
  return changed;
}

function placeCard(args, doc, id) {
  const node = doc.nodes[id];
  const wrongRow = cardRowRefusal(args, id);
  if (wrongRow) return wrongRow;
  const { sizes, refusal } = cardSizes(args);
  if (refusal) return refusal;
  const sized = Object.keys(sizes).length > 0;
  if (sized) {
    const drawn = drawnRefusal(node, id, sizes);
    if (drawn) return drawn;
  }
  let changed = false;
  if (sized) {
    const out = model.setSize(doc, id, sizes);
    if (out.refusal) return { ok: false, error: out.refusal };
    changed = out.changed;
  }
  if (moveCard(args, node)) changed = true;
  if (!changed) return { ok: true, id, changed: [] };
  stamp(node);
  return { ok: true, id, changed: [id] };
}

export function colourRefusal(args, shape, called) {
  if (has(args, 'color')) {
    const c = args.color.trim().toLowerCase();
    if (c !== '' && !HEX_RE.test(c) && !TOKENS.includes(c)) {
      return `"${args.color.slice(0, 40)}" is not a colour this board can paint. Name one of accent, state-danger, state-ok, state-dirty, text-muted, or send a hex written #rgb or #rrggbb, or "" to put it back on the board's own default. Those are the same rows the human picks from.`;
    }
  }
  if (has(args, 'border') && shape === 'redaction-region') {
    return `A ${called} draws no outline at all — it is a solid slab, which is what a censor bar is — so \`border\` would be stored on it and painted nowhere. The human has no Border box on this shape either. Its \`color\` is its fill and that one does move it, and \`w\`, \`h\`, \`x\`, \`y\`, \`rotation\` and \`above\` all work as usual.`;
  }
  return null;
}

const SHAPE_ROWS = ['x', 'y', 'w', 'h', 'pinned', 'color', 'border', 'rotation', 'above'];

function placeShape(args, doc, id) {
  const shape = own(doc.shapes, id);
  if (!shape)
    return {
      ok: false,
      error: `There is no shape "${id}" to place. INS ids are issued once and never reused, so a deleted shape's id stays gone — read_board lists the shapes there are.`,
    };
  const called = shapeName(shape.shape);
  for (const name of ['boxW', 'boxH', 'boxScale']) {
    if (has(args, name))
      return {
        ok: false,
        error: `"${id}" is a ${called}, not a card: it has no text box to widen and nothing inside it to scale, so \`${name}\` means nothing here. Send \`w\` and \`h\` — its width and height in board pixels. read_node reports both.`,
      };
  }
  const given = SHAPE_ROWS.filter((f) => has(args, f));
  if (!given.length) {
    return {
      ok: false,
      long: true,
      error:
        "Nothing to change. On a shape, send at least one of: x, y, w, h, pinned, color, border, rotation, above. `color` takes one of accent, state-danger, state-ok, state-dirty, text-muted, a hex like #4488ff, or \"\" for the board's default; `border` is its outline thickness in whole pixels, 0 for no outline and 24 at most; `rotation` is degrees clockwise about the shape's own centre; `above` is true to paint it over the cards and false to put it under them. The one row read_node reports and this verb does not write is the shape TYPE — that one is the human's, in the Inspector.",
    };
  }
  const style = colourRefusal(args, shape.shape, called);
  if (style) return { ok: false, error: style, long: true };
  if (shape.pinned === true && !(given.length === 1 && given[0] === 'pinned' && args.pinned !== true)) {
    return {
      ok: false,
      error: `"${id}" is pinned, and on a shape that is a FULL lock: nothing moves, resizes or changes until it is unpinned. Send place_node with pinned:false and nothing else, then send the change. Put the two calls in one \`apply\` and the human still gets one undo step.`,
      long: true,
    };
  }
  const merged = { ...shape };
  for (const f of given)
    merged[f] =
      f === 'color'
        ? args.color.trim().toLowerCase() || null
        : f === 'pinned' || f === 'above'
          ? args[f] === true
          : args[f];
  const next = cleanShape(merged, id);
  if (SHAPE_ROWS.every((f) => same(next[f], shape[f]))) return { ok: true, id, changed: [] };
  next.updatedAt = model.nowIso();
  doc.shapes[id] = next;
  return { ok: true, id, changed: [id] };
}

export function place_node(args, { doc }) {
  const id = args.id.trim();
  if (own(doc.nodes, id)) return placeCard(args, doc, id);
  return placeShape(args, doc, id);
}
