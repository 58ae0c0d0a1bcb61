// Plain-value helpers of the schema: own-key access that never reaches a
// prototype, cutting text at a cap without halving a surrogate pair, the text form of
// any value without recursion, and copies of values kept as they were found, cut at a
// safe depth (with the tally of cuts the repair reports).

import { KEPT_DEPTH_CAP } from './limits.js';

export function isPlainObject(value) {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

// Assigns without ever touching an object's prototype: a key "__proto__"
// becomes an ordinary own property.
export function putOwn(target, key, value) {
  if (key === '__proto__') {
    Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
  } else {
    target[key] = value;
  }
  return target;
}

export function idMap() {
  return Object.create(null);
}

export function isSafeWhole(n) {
  return Number.isSafeInteger(n);
}

// Cut to at most `cap` code units without leaving half of a surrogate pair.
export function cutText(text, cap) {
  if (text.length <= cap) return text;
  let end = cap;
  const last = text.charCodeAt(end - 1);
  if (end > 0 && last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
}

// The text form of any value, as String() gives it, but without recursion
// (deeply nested lists) and without throwing (objects whose toString is data).
// Work stops once `limit` code units are produced.
export function textForm(value, limit = Infinity) {
  if (typeof value === 'string') return value;
  if (value === null || value === undefined) return '';
  if (typeof value === 'number' || typeof value === 'boolean' || typeof value === 'bigint') return String(value);
  if (typeof value === 'symbol') return value.description === undefined ? 'Symbol()' : `Symbol(${value.description})`;
  if (typeof value === 'function') return '';
  if (!Array.isArray(value)) return objectText(value);
  // Array join, done with an explicit stack: [item index, list] frames.
  let out = '';
  const stack = [[0, value]];
  const seen = new Set([value]);
  while (stack.length) {
    const frame = stack[stack.length - 1];
    const list = frame[1];
    if (frame[0] >= list.length) {
      stack.pop();
      seen.delete(list);
      continue;
    }
    const i = frame[0]++;
    if (i > 0) out += ',';
    if (out.length > limit) return out;
    const item = list[i];
    if (item === null || item === undefined) continue;
    if (Array.isArray(item)) {
      // Array.prototype.join reads a list that contains itself as empty.
      if (!seen.has(item)) {
        seen.add(item);
        stack.push([0, item]);
      }
      continue;
    }
    out += typeof item === 'object' ? objectText(item) : textForm(item);
  }
  return out;
}

function objectText(value) {
  try {
    const s = String(value);
    return typeof s === 'string' ? s : '';
  } catch {
    return '[object Object]';
  }
}

// A copy of a value kept as found, cut at KEPT_DEPTH_CAP levels (anything
// deeper becomes null). Iterative, so any depth is safe. `cut` says whether
// something was lost.
export function copyKept(value, cap = KEPT_DEPTH_CAP) {
  if (value === null || typeof value !== 'object') {
    return { value: typeof value === 'function' || typeof value === 'symbol' ? null : value, cut: false };
  }
  let cut = false;
  const root = Array.isArray(value) ? [] : {};
  const stack = [[value, root, 1]];
  while (stack.length) {
    const [src, dst, depth] = stack.pop();
    const keys = Array.isArray(src) ? null : Object.keys(src);
    const n = keys ? keys.length : src.length;
    for (let i = 0; i < n; i++) {
      const key = keys ? keys[i] : i;
      const item = src[key];
      let out;
      if (item !== null && typeof item === 'object') {
        if (depth >= cap) {
          cut = true;
          out = null;
        } else {
          out = Array.isArray(item) ? [] : {};
          stack.push([item, out, depth + 1]);
        }
      } else if (typeof item === 'function' || typeof item === 'symbol') {
        out = null;
      } else {
        out = item;
      }
      if (keys) putOwn(dst, key, out);
      else dst[key] = out;
    }
  }
  return { value: root, cut };
}

// Repair reports how many kept values had to be cut; the cleaners that keep
// values add to this tally.
let keptCuts = 0;
export function keep(value) {
  const out = copyKept(value);
  if (out.cut) keptCuts += 1;
  return out.value;
}
export function takeKeptCuts() {
  const n = keptCuts;
  keptCuts = 0;
  return n;
}

// Lower-cased, still within the cap: lower-casing can lengthen a text ("İ"
// becomes two code units), and a cleaned value must stay clean when cleaned
// again.
export function lowerWithin(text, cap) {
  const lower = text.toLowerCase();
  return lower.length <= cap ? lower : cutText(lower, cap).trim();
}
