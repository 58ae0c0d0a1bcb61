// What every file the page makes for the user shares: the size cap, file names, the writer
// seam, the board walk, card labels, bodies and badges, and escaping.
//
// The writer is replaceable: on the desktop the page boot installs one that asks where to save
// and writes through the native side; without it the page offers a browser download.
import { isRecord } from '../common/plain.js';

export const MAX_EXPORT_BYTES = 100663296;
export const MAX_RASTER_SIDE = 18000;
export const MAX_RASTER_AREA = 180000000;
export const FALLBACK_METRIC = Object.freeze({ w: 180, h: 44 });
export const WALK_LIMIT = 100000;
export const NAME_LIMIT = 120;
export const DOWNLOAD_RELEASE_MS = 1000;
export const STRINGS = Object.freeze({ product: 'Vantrel', exportTitle: 'Export', importTitle: 'Import an outline' });

const PAYLOAD_TYPES = new Set(['image', 'video', 'pdf', 'voice']);
const RESERVED = /^(?:con|prn|aux|nul|com[0-9]|lpt[0-9])$/i;
const UNSAFE = /[\u0000-\u001f\u007f"<>:/\\|?*]/g;

// Cuts to `limit` UTF-16 code units without leaving half a surrogate pair behind.
function cutTo(text, limit) {
  if (text.length <= limit) return text;
  let out = text.slice(0, limit);
  const last = out.charCodeAt(out.length - 1);
  if (last >= 0xd800 && last <= 0xdbff) out = out.slice(0, -1);
  return out;
}

// A file name's extension: up to two short runs of letters, digits and "_" after a point at
// its end (".md", ".vantrel.json").
const EXTENSION = /(?:\.[\p{L}\p{N}_]{1,16}){1,2}$/u;

// A file name safe on every system we write to: unsafe characters become spaces, white space
// folds, points at either end go, reserved device names get "_", at most 120 characters. With
// `keepExtension`, a long name is cut before its extension, never through it.
export function cleanFileName(name, fallback = 'board', { keepExtension = false } = {}) {
  let out = String(name ?? '')
    .replace(UNSAFE, ' ')
    .replace(/\s+/g, ' ')
    .trim();
  out = out.replace(/^\.+/, '').replace(/\.+$/, '').trim();
  if (RESERVED.test(out)) out += '_';
  const ext = keepExtension ? (EXTENSION.exec(out)?.[0] ?? '') : '';
  const stem = cutTo(out.slice(0, out.length - ext.length), NAME_LIMIT).trim();
  out = stem === '' && ext !== '' ? '' : stem + ext;
  return out === '' ? fallback : out;
}

export function exportFilename(base, extension) {
  const ext = String(extension ?? '').replace(/[^\p{L}\p{N}_.]/gu, '');
  return `${cleanFileName(base, 'board')}.${ext}`;
}

export function boardName(board) {
  const name = isRecord(board) && isRecord(board.settings) ? board.settings.name : undefined;
  const trimmed = typeof name === 'string' ? name.trim() : '';
  return trimmed === '' ? 'board' : trimmed;
}

function foldLines(text) {
  return text.replace(/\s*(?:\r\n|\r|\n)\s*/g, ' ');
}

export function exportLabel(card) {
  const c = isRecord(card) ? card : {};
  const raw =
    typeof c.text === 'string' && c.text !== ''
      ? c.text
      : typeof c.type === 'string' && c.type !== ''
        ? c.type
        : 'node';
  const label = foldLines(raw).trim();
  return label === '' ? '(untitled)' : label;
}

export function exportBody(card) {
  const c = isRecord(card) ? card : {};
  const parts = [];
  const body = typeof c.body === 'string' ? c.body.trim() : '';
  if (body !== '') parts.push(body);
  const tags = Array.isArray(c.tags) ? c.tags.filter((t) => typeof t === 'string' && t.trim() !== '') : [];
  if (tags.length > 0) parts.push(`tags: ${tags.join(', ')}`);
  if (PAYLOAD_TYPES.has(c.type) && isRecord(c.payload)) {
    const p = c.payload;
    const name = [p.name, p.alt].find((v) => typeof v === 'string' && v !== '') ?? c.type;
    parts.push(`[${c.type}: ${foldLines(name)}]`);
  }
  return parts.join('\n\n');
}

export function badges(card) {
  const c = isRecord(card) ? card : {};
  const out = [];
  if (typeof c.status === 'string' && c.status !== '') out.push(c.status);
  if (typeof c.due === 'string' && c.due !== '') out.push(`due ${c.due}`);
  if (c.source === 'ai') out.push('AI');
  return out;
}

// Characters XML 1.0 does not allow at all (controls other than tab and the line breaks,
// lone surrogates, U+FFFE and U+FFFF): escaping cannot save them, so XML outputs drop them.
const XML_FORBIDDEN =
  /[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;

export function xmlSafe(value) {
  return String(value ?? '').replace(XML_FORBIDDEN, '');
}

// `esc` for text that goes into an XML document.
export function escXml(value) {
  return esc(xmlSafe(value));
}

export function esc(value) {
  return String(value ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

// Preorder from the roots, children in their order; `visit(card, depth, parent)`. With `only`
// (a set or list of ids) cards outside it are walked through but not visited; with
// `hideFolded` the walk does not go below collapsed cards. Answers the number visited.
export function walkDoc(board, visit, only, hideFolded = false) {
  const nodes = isRecord(board) && isRecord(board.nodes) ? board.nodes : {};
  const roots = isRecord(board) && Array.isArray(board.roots) ? board.roots : [];
  const chosen = only === undefined || only === null ? null : new Set(only);
  const seen = new Set();
  let visited = 0;
  const stack = [];
  for (let i = roots.length - 1; i >= 0; i--) stack.push([roots[i], 0, null]);
  while (stack.length > 0 && visited < WALK_LIMIT) {
    const [id, depth, parent] = stack.pop();
    if (typeof id !== 'string' || seen.has(id) || !Object.hasOwn(nodes, id)) continue;
    const card = nodes[id];
    if (!isRecord(card)) continue;
    seen.add(id);
    if (!chosen || chosen.has(id)) {
      visit(card, depth, parent);
      visited += 1;
    }
    if (hideFolded && card.collapsed === true) continue;
    const kids = Array.isArray(card.kids) ? card.kids : [];
    for (let i = kids.length - 1; i >= 0; i--) stack.push([kids[i], depth + 1, card]);
  }
  return visited;
}

function downloadWriter(blob, name) {
  const doc = globalThis.document;
  const url = globalThis.URL.createObjectURL(blob);
  const link = doc.createElement('a');
  link.href = url;
  link.download = name;
  link.rel = 'noopener';
  link.style.display = 'none';
  doc.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => globalThis.URL.revokeObjectURL(url), DOWNLOAD_RELEASE_MS);
  return { name, bytes: blob.size, via: 'download' };
}

let writer = downloadWriter;

export function setExportWriter(fn) {
  writer = typeof fn === 'function' ? fn : downloadWriter;
}

function mebibytes(size) {
  return (size / 1048576).toFixed(1);
}

// Checks and writes one export: {name, mime, text or bytes}. Refusals are thrown as sentences.
export async function writeExport({ name, mime, text, bytes } = {}) {
  const payload = bytes ?? text;
  if (payload === undefined || payload === null)
    throw new Error('There was nothing to write — that export produced no content.');
  const blob = new Blob([payload], { type: typeof mime === 'string' && mime !== '' ? mime : 'text/plain' });
  if (blob.size > MAX_EXPORT_BYTES) {
    throw new Error(`That export is ${mebibytes(blob.size)} MB and the cap is 96 MB, so it was not written.`);
  }
  if (blob.size === 0) throw new Error('That export came out empty, so nothing was written.');
  return writer(blob, cleanFileName(name, 'board.txt', { keepExtension: true }), { mime: blob.type });
}
