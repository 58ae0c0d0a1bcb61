// The inspector's size row: the size a card shows, and whether a typed width or height may be
// written. A side of 0 (or an empty box) is the automatic size.
import {
  SIZE_LIMITS,
  drawnSize,
  belowFloor,
  pushesPastCeiling,
  isAspectLocked,
  readScale,
} from '../interaction/node-size.js';
import { typeWord } from './words.js';

const positive = (v) => typeof v === 'number' && Number.isFinite(v) && v > 0;
const AXES = Object.freeze(['boxW', 'boxH']);

/** The size shown in the boxes: the stored width, else the measured one; the height is never below what is drawn. */
export function shownSize(node, measured) {
  const mw = positive(measured?.w) ? measured.w : 0;
  const mh = positive(measured?.h) ? measured.h : 0;
  const w = positive(node?.boxW) ? node.boxW : mw || SIZE_LIMITS.autoW;
  const h = positive(node?.boxH) ? Math.max(node.boxH, mh) : mh || SIZE_LIMITS.autoH;
  return { w, h };
}

export function lockedHeightSentence(node) {
  return `This ${typeWord(node?.type)} keeps its own proportions, so its media decides the height. Change the width and the height follows.`;
}

// A typed value: "" and 0 are the automatic size; anything else must be a whole positive number.
function typedValue(value) {
  if (value === null || value === undefined) return 0;
  const text = String(value).trim();
  if (text === '') return 0;
  return /^\d+$/.test(text) ? Number(text) : NaN;
}

/** Why a typed side may not be written, or "" when it may. */
export function sizeRefusal(node, axis, value, measured) {
  if (!AXES.includes(axis)) return "Only a card's width and height can be typed here.";
  const n = typedValue(value);
  const locked = isAspectLocked(node);
  if (axis === 'boxH' && locked) return lockedHeightSentence(node);
  if (n === 0) return '';
  if (!Number.isSafeInteger(n) || n <= 0)
    return 'Type a whole number of pixels, or empty the box for the automatic size.';
  const shown = shownSize(node, measured);
  const scale = readScale(node);
  const limits = { ...SIZE_LIMITS, autoW: shown.w / scale, autoH: shown.h / scale };
  const before = drawnSize(node, {}, limits);
  const after = drawnSize(node, { [axis]: n }, limits);
  if (belowFloor(after, limits))
    return `A card is drawn at least ${SIZE_LIMITS.minW} pixels wide and ${SIZE_LIMITS.minH} pixels high.`;
  if (pushesPastCeiling(before, after, limits)) return `A card is drawn at most ${SIZE_LIMITS.maxW} pixels on a side.`;
  return '';
}

export function acceptsSize(node, axis, value, measured) {
  return sizeRefusal(node, axis, value, measured) === '';
}

/** The width of a size box, in characters. */
export function boxChars(text) {
  return Math.max(2, String(text ?? '').length);
}
