// Attachment bytes in the media store: storing a file as an attachment row, and moving old
// rows that still carry their bytes inside the board as "data:" URLs into the store. A row is
// only ever replaced after its bytes read back from the store and hash to the same reference,
// so a failed or interrupted move leaves it inline, never lost.
import { isAssetRef } from './media-kinds.js';
import * as mediaStore from './media-store.js';
import { logLine, recordFault } from '../app/registry.js';
import { stepDelta } from '../store/store.js';

let store = mediaStore;
let say = console;

// Tests put a stub store and console in place of the page's own.
export function useAttachEnvironment(env = {}) {
  if (env.store) store = env.store;
  if (env.console) say = env.console;
}

export const PROMOTE_LABEL = 'store attachment bytes';

export function isInlineHref(href) {
  return typeof href === 'string' && /^data:/i.test(href.trim());
}

const encoder = new TextEncoder();

function decodeBase64(text) {
  if (typeof globalThis.atob !== 'function') return null;
  const clean = text.replace(/\s+/g, '');
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(clean) || clean.length % 4 === 1) return null;
  let bin;
  try {
    bin = globalThis.atob(clean);
  } catch {
    return null;
  }
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

// %XX is that one byte; any other character is its UTF-8 bytes, so text outside Latin-1
// keeps its meaning instead of losing its high bits.
function decodePercent(text) {
  const out = [];
  for (let i = 0; i < text.length;) {
    if (text[i] === '%') {
      const hex = text.slice(i + 1, i + 3);
      if (!/^[0-9a-fA-F]{2}$/.test(hex)) return null;
      out.push(parseInt(hex, 16));
      i += 3;
      continue;
    }
    const cp = text.codePointAt(i);
    const ch = String.fromCodePoint(cp);
    for (const b of encoder.encode(ch)) out.push(b);
    i += ch.length;
  }
  return new Uint8Array(out);
}

export function decodeDataUrl(href) {
  if (typeof href !== 'string') return null;
  const text = href.trim();
  if (!/^data:/i.test(text)) return null;
  const comma = text.indexOf(',');
  if (comma < 0) return null;
  let header = text.slice(5, comma);
  const body = text.slice(comma + 1);
  const isBase64 = /;base64$/i.test(header);
  if (isBase64) header = header.slice(0, -7);
  const mime = header.split(';')[0].trim().toLowerCase();
  const bytes = isBase64 ? decodeBase64(body) : decodePercent(body);
  return bytes ? { bytes, mime } : null;
}

export async function storeAttachmentBytes(bytes, meta = {}) {
  const declared = typeof meta.mime === 'string' ? meta.mime.trim().toLowerCase() : '';
  const answer = await store.putAttachmentBytes(bytes, declared);
  if (!answer || answer.ok !== true) return { ok: false, reason: answer?.reason ?? 'the media store refused' };
  if (!isAssetRef(answer.ref)) return { ok: false, reason: 'the media store returned no usable reference' };
  const name = typeof meta.name === 'string' && meta.name.trim() !== '' ? meta.name : 'attachment';
  return {
    ok: true,
    entry: {
      name,
      href: '',
      kind: typeof meta.kind === 'string' && meta.kind !== '' ? meta.kind : 'file',
      size: Number.isFinite(answer.byteLength) ? answer.byteLength : bytes.length,
      ref: answer.ref,
      mime: answer.mime || declared || 'application/octet-stream',
    },
  };
}

// The two seams of the "Attach a file" command: a chosen file as its name, type and bytes (the
// file itself, read by the store only once its size passed), and those bytes kept in the media
// store. `pick` answers a File or null.
export function attachFileSeams(pick) {
  return {
    pickMediaFile: async () => {
      const file = await pick();
      return file ? { name: file.name, type: file.type, bytes: file } : null;
    },
    storeAttachmentBytes: ({ name, type, kind, bytes }) => storeAttachmentBytes(bytes, { name, mime: type, kind }),
  };
}

function* inlineRows(doc) {
  const nodes = doc && typeof doc.nodes === 'object' && doc.nodes ? doc.nodes : {};
  for (const id of Object.keys(nodes)) {
    const list = nodes[id]?.attach;
    if (!Array.isArray(list)) continue;
    for (let index = 0; index < list.length; index++) {
      const row = list[index];
      if (!row || typeof row !== 'object' || Array.isArray(row)) continue;
      if (isAssetRef(row.ref)) continue;
      if (!isInlineHref(row.href)) continue;
      yield { id, index, row };
    }
  }
}

export function inlineAttachStats(doc) {
  let rows = 0;
  let chars = 0;
  for (const { row } of inlineRows(doc)) {
    rows += 1;
    chars += row.href.length;
  }
  return { rows, chars };
}

const quoted = (row) => `"${typeof row.name === 'string' && row.name !== '' ? row.name : 'attachment'}"`;

export async function planPromotions(doc) {
  const plan = [];
  const reasons = [];
  let scanned = 0;
  let bytesInline = 0;
  for (const { id, index, row } of [...inlineRows(doc)]) {
    scanned += 1;
    bytesInline += row.href.length;
    const decoded = decodeDataUrl(row.href);
    if (!decoded || decoded.bytes.length === 0) {
      reasons.push(`${quoted(row)} could not be decoded, so it was left inside the board.`);
      continue;
    }
    const stored = await storeAttachmentBytes(decoded.bytes, { name: row.name, mime: decoded.mime, kind: row.kind });
    if (!stored.ok) {
      reasons.push(`${quoted(row)} could not be stored (${stored.reason}), so it was left inside the board.`);
      continue;
    }
    const back = await store.getAsset(stored.entry.ref);
    if (!back || back.bytes.length !== decoded.bytes.length) {
      reasons.push(`${quoted(row)} did not read back from the media store, so it was left inside the board.`);
      continue;
    }
    let ours;
    try {
      ours = await store.sha256Ref(decoded.bytes);
    } catch {
      ours = '';
    }
    if (ours !== stored.entry.ref) {
      reasons.push(
        `${quoted(row)} hashed differently on this side of the media store, so it was left inside the board.`,
      );
      continue;
    }
    plan.push({ nodeId: id, index, href: row.href, entry: stored.entry });
  }
  return { plan, report: { scanned, planned: plan.length, failed: scanned - plan.length, bytesInline, reasons } };
}

// Applies only where the row is still there with the same address: edits made meanwhile win.
export function applyPromotions(doc, plan) {
  let written = 0;
  for (const step of Array.isArray(plan) ? plan : []) {
    const list = doc?.nodes?.[step.nodeId]?.attach;
    if (!Array.isArray(list)) continue;
    const row = list[step.index];
    if (!row || typeof row !== 'object' || row.href !== step.href) continue;
    const name = typeof row.name === 'string' && row.name !== '' ? row.name : step.entry.name;
    list[step.index] = { ...row, ...step.entry, name };
    written += 1;
  }
  return written;
}

export async function migrateDocumentAttachments(doc) {
  const before = inlineAttachStats(doc);
  const { plan, report } = await planPromotions(doc);
  const written = applyPromotions(doc, plan);
  return { ...report, written, before, after: inlineAttachStats(doc) };
}

// At board open: move what can be moved, say so, and save when anything moved.
export async function promoteAtOpen(doc, save) {
  const report = await migrateDocumentAttachments(doc);
  if (report.written > 0) {
    if (typeof save === 'function') await save(doc);
    logLine(
      'log',
      [
        `Vantrel moved ${report.written} attachment(s) into the media store, taking ${report.before.chars} characters out of this board.`,
      ],
      say,
    );
  }
  for (const reason of report.reasons) logLine('warn', [`Vantrel: ${reason}`], say);
  return report;
}

// While a board is open: every change but undo and redo schedules one sweep; sweeps never overlap.
export function mountAttachPromotion({ store: boardStore, setTimer = setTimeout, clearTimer = clearTimeout } = {}) {
  let stopped = false;
  let timer = null;
  let running = false;
  let again = false;
  // Whether a look at the whole board found no inline rows, and the cards every change since
  // touched are known: then only those cards can hold one, and only they are looked at.
  let clean = false;
  let named = new Set();

  function touchedHoldRows() {
    const nodes = boardStore.doc?.nodes;
    for (const id of named) {
      if (nodes && Object.hasOwn(nodes, id) && !inlineRows({ nodes: { [id]: nodes[id] } }).next().done) return true;
    }
    return false;
  }

  async function sweep() {
    timer = null;
    if (stopped) return;
    if (running) {
      again = true;
      return;
    }
    const quick = clean && !touchedHoldRows();
    named = new Set();
    if (quick) return;
    clean = false;
    if (inlineAttachStats(boardStore.doc).rows === 0) {
      clean = true;
      return;
    }
    running = true;
    try {
      const { plan, report } = await planPromotions(boardStore.doc);
      for (const reason of report.reasons) logLine('warn', [`Vantrel: ${reason}`], say);
      if (!stopped && plan.length > 0) boardStore.mutate(PROMOTE_LABEL, (doc) => applyPromotions(doc, plan));
    } catch (error) {
      recordFault('attachments.sweep', error, {
        level: 'warn',
        line: 'Vantrel: attachments could not be moved into the media store:',
        console: say,
      });
    } finally {
      running = false;
    }
    if (again && !stopped) {
      again = false;
      schedule();
    }
  }

  function schedule() {
    if (stopped) return;
    if (timer !== null) clearTimer(timer);
    timer = setTimer(sweep, 0);
  }

  const off = boardStore.on('change', (payload) => {
    const label = payload?.label;
    const delta = stepDelta(boardStore, payload);
    if (delta) for (const id of Object.keys(delta.nodes)) named.add(id);
    else clean = false;
    // Undo and redo are left as they land; a sweep's own change leaves nothing to move, and a
    // sweep it scheduled could otherwise land on the state an undo has just brought back.
    if (label === 'undo' || label === 'redo' || label === PROMOTE_LABEL) return;
    schedule();
  });
  return () => {
    stopped = true;
    if (timer !== null) clearTimer(timer);
    off();
  };
}
