// Just enough of a PDF's structure to size a card and bound its page turning: the page count,
// each page's box and rotation. No PDF library: the objects are found by their headers, the
// page tree is walked, and only when no page is visible in the plain text are the compressed
// object streams inflated. Every step is bounded, since the bytes come from anywhere.
import * as mediaStore from './media-store.js';

export const PDF_LIMITS = Object.freeze({
  objects: 20000,
  bodyChars: 65536,
  pages: 4000,
  depth: 64,
  streams: 64,
  inflatedBytes: 24 * 1024 * 1024,
});
export const LETTER = Object.freeze({ w: 612, h: 792 });

const OBJ_HEAD = /(\d+)\s+(\d+)\s+obj\b/g;
const TYPE_PAGE = /\/Type\s*\/Page(?![A-Za-z])/;
const TYPE_PAGES = /\/Type\s*\/Pages(?![A-Za-z])/;
const MEDIA_BOX = /\/MediaBox\s*\[\s*([-+\d.]+)\s+([-+\d.]+)\s+([-+\d.]+)\s+([-+\d.]+)\s*\]/;
const ROTATE = /\/Rotate\s+(-?\d+)/;

function latin1(bytes) {
  // Byte i is character i: offsets in the text are offsets in the bytes.
  let out = '';
  const STEP = 32768;
  for (let at = 0; at < bytes.length; at += STEP) out += String.fromCharCode.apply(null, bytes.subarray(at, at + STEP));
  return out;
}

function collectObjects(text, objects) {
  OBJ_HEAD.lastIndex = 0;
  let m;
  while ((m = OBJ_HEAD.exec(text)) !== null && objects.size < PDF_LIMITS.objects) {
    const start = m.index + m[0].length;
    const window = text.slice(start, start + PDF_LIMITS.bodyChars);
    const end = window.indexOf('endobj');
    const body = end >= 0 ? window.slice(0, end) : window;
    if (!objects.has(m[1])) objects.set(m[1], body);
  }
}

function boxOf(body) {
  const m = MEDIA_BOX.exec(body);
  if (!m) return null;
  const [x1, y1, x2, y2] = m.slice(1).map(Number);
  if (![x1, y1, x2, y2].every(Number.isFinite)) return null;
  return { w: Math.abs(x2 - x1), h: Math.abs(y2 - y1) };
}

function rotateOf(body) {
  const m = ROTATE.exec(body);
  return m ? Number(m[1]) : null;
}

export function displayBox(box, turn) {
  if (!box) return null;
  const t = (((Math.round(Number(turn) / 90) * 90) % 360) + 360) % 360;
  return t === 90 || t === 270 ? { w: box.h, h: box.w } : { w: box.w, h: box.h };
}

function findRoot(objects) {
  for (const body of objects.values()) {
    if (/\/Type\s*\/Catalog/.test(body)) {
      const m = /\/Pages\s+(\d+)\s+\d+\s+R/.exec(body);
      if (m && objects.has(m[1])) return m[1];
    }
  }
  for (const [num, body] of objects) if (TYPE_PAGES.test(body) && !/\/Parent\s/.test(body)) return num;
  return null;
}

function walk(objects) {
  const root = findRoot(objects);
  const pages = [];
  if (root === null) return pages;
  const seen = new Set();
  const visit = (num, depth, box, rotate) => {
    if (depth > PDF_LIMITS.depth || pages.length >= PDF_LIMITS.pages || seen.has(num)) return;
    const body = objects.get(num);
    if (body === undefined) return;
    seen.add(num);
    const ownBox = boxOf(body) ?? box;
    const ownRotate = rotateOf(body) ?? rotate;
    if (TYPE_PAGES.test(body)) {
      const kids = /\/Kids\s*\[([^\]]*)\]/.exec(body);
      if (!kids) return;
      const refs = /(\d+)\s+\d+\s+R/g;
      let k;
      while ((k = refs.exec(kids[1])) !== null) visit(k[1], depth + 1, ownBox, ownRotate);
    } else if (TYPE_PAGE.test(body) && ownBox) {
      pages.push(displayBox(ownBox, ownRotate ?? 0));
    }
  };
  visit(root, 0, null, null);
  return pages;
}

async function inflateWith(format, bytes, budget) {
  if (typeof globalThis.DecompressionStream !== 'function') return null;
  try {
    const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream(format));
    const reader = stream.getReader();
    const chunks = [];
    let total = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      chunks.push(value);
      total += value.length;
      if (total >= budget) {
        reader.cancel().catch(() => {});
        break;
      }
    }
    const out = new Uint8Array(Math.min(total, budget));
    let at = 0;
    for (const c of chunks) {
      const part = c.subarray(0, Math.min(c.length, out.length - at));
      out.set(part, at);
      at += part.length;
      if (at >= out.length) break;
    }
    return out;
  } catch {
    return null;
  }
}

async function inflate(bytes, budget) {
  return (await inflateWith('deflate', bytes, budget)) ?? (await inflateWith('deflate-raw', bytes, budget));
}

function streamObjects(data, dict, objects) {
  const n = /\/N\s+(\d+)/.exec(dict);
  const first = /\/First\s+(\d+)/.exec(dict);
  if (!n || !first) return;
  const count = Math.min(Number(n[1]), PDF_LIMITS.objects);
  const base = Number(first[1]);
  const head = data.slice(0, base).trim().split(/\s+/).map(Number);
  const table = [];
  for (let i = 0; i + 1 < head.length && table.length < count; i += 2) table.push([String(head[i]), head[i + 1]]);
  for (let i = 0; i < table.length && objects.size < PDF_LIMITS.objects; i++) {
    const [num, offset] = table[i];
    const end = i + 1 < table.length ? table[i + 1][1] : data.length - base;
    const body = data.slice(base + offset, base + Math.min(end, offset + PDF_LIMITS.bodyChars));
    if (!objects.has(num)) objects.set(num, body);
  }
}

async function inflateObjectStreams(text, bytes, objects) {
  const inflatedTexts = [];
  let used = 0;
  let streams = 0;
  let from = 0;
  for (;;) {
    const at = text.indexOf('/ObjStm', from);
    if (at < 0 || streams >= PDF_LIMITS.streams || used >= PDF_LIMITS.inflatedBytes) break;
    from = at + 7;
    const kw = text.indexOf('stream', at);
    if (kw < 0) break;
    streams += 1;
    const dict = text.slice(Math.max(0, at - 400), kw);
    let start = kw + 6;
    if (text[start] === '\r') start += 1;
    if (text[start] === '\n') start += 1;
    const candidates = [];
    const len = /\/Length\s+(\d+)(?!\s+\d+\s+R)/.exec(dict);
    if (len) candidates.push(start + Number(len[1]));
    const endKw = text.indexOf('endstream', start);
    if (endKw >= 0) {
      let end = endKw;
      while (end > start && (text[end - 1] === '\n' || text[end - 1] === '\r')) end -= 1;
      candidates.push(end);
    }
    for (const end of candidates) {
      if (end <= start || end > bytes.length) continue;
      const out = await inflate(bytes.subarray(start, end), PDF_LIMITS.inflatedBytes - used);
      if (!out) continue;
      used += out.length;
      const inner = latin1(out);
      inflatedTexts.push(inner);
      streamObjects(inner, dict, objects);
      break;
    }
  }
  return inflatedTexts;
}

function scannedCount(texts) {
  let best = -1;
  for (const text of texts) {
    const re = new RegExp(TYPE_PAGES.source, 'g');
    let m;
    while ((m = re.exec(text)) !== null) {
      const near = text.slice(Math.max(0, m.index - 600), m.index + m[0].length + 600);
      const counts = near.matchAll(/\/Count\s+(\d+)/g);
      for (const c of counts) best = Math.max(best, Number(c[1]));
    }
  }
  if (best >= 0) return best;
  let pages = 0;
  for (const text of texts) pages += (text.match(new RegExp(TYPE_PAGE.source, 'g')) || []).length;
  return pages;
}

export async function parsePdfMeta(input) {
  const bytes = input instanceof Uint8Array ? input : new Uint8Array(input ?? 0);
  const text = latin1(bytes);
  const objects = new Map();
  collectObjects(text, objects);
  let pages = walk(objects);
  let compressed = false;
  let inflated = [];
  if (pages.length === 0 && text.includes('/ObjStm')) {
    inflated = await inflateObjectStreams(text, bytes, objects);
    compressed = inflated.length > 0;
    pages = walk(objects);
  }
  const texts = [text, ...inflated];
  const scanned = scannedCount(texts);
  if (pages.length > 0) return { pageCount: Math.max(pages.length, scanned), page: pages[0], pages, compressed };
  let page = null;
  for (const t of texts) {
    page = boxOf(t);
    if (page) break;
  }
  return { pageCount: scanned, page, pages: [], compressed };
}

export function pageBoxOf(meta, page) {
  if (!meta) return null;
  const list = Array.isArray(meta.pages) ? meta.pages : [];
  return list[page - 1] ?? list[0] ?? meta.page ?? null;
}

// The paper's height for a width: the page's aspect, Letter when unknown, turned with the card.
export function paperHeight(width, box, turn) {
  const shown = displayBox(box ?? LETTER, turn);
  return shown.h > 0 && shown.w > 0 ? (width * shown.h) / shown.w : (width * LETTER.h) / LETTER.w;
}

export function nextTurn(rotate) {
  const r = Number.isFinite(rotate) ? rotate : 0;
  return (((Math.round(r / 90) * 90 + 90) % 360) + 360) % 360;
}

// Document facts per source, for the life of the board; one reading per card at a time.
const cache = new Map();
const running = new Map(); // nodeId -> {cancelled}

export async function describePdf(nodeId, source, loadBytes) {
  if (cache.has(source)) return cache.get(source);
  cancelPdf(nodeId);
  const job = { cancelled: false };
  running.set(nodeId, job);
  try {
    const bytes = typeof loadBytes === 'function' ? await loadBytes() : null;
    if (!bytes || job.cancelled) return null;
    const meta = await parsePdfMeta(bytes);
    if (job.cancelled) return null;
    cache.set(source, meta);
    return meta;
  } catch {
    return null;
  } finally {
    if (running.get(nodeId) === job) running.delete(nodeId);
  }
}

export function cancelPdf(nodeId) {
  const job = running.get(nodeId);
  if (job) job.cancelled = true;
  running.delete(nodeId);
}

export function cancelAllPdf() {
  for (const job of running.values()) job.cancelled = true;
  running.clear();
  cache.clear();
}

// The byte loader a card hands to `describePdf`: stored files only; an inline source has none.
export function storeBytesLoader(ref, store = mediaStore) {
  return async () => (await store.getAsset(ref))?.bytes ?? null;
}
