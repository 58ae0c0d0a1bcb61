// Bundles: one ".vanbundle" file that carries a board and the media files it uses to another
// machine. It is a stored zip: "manifest.json", "board.json", then "media/<64 hex>" per file.
//
// The page decides what goes in (the plan); on the desktop the native side streams the media
// straight out of the media store (`write_archive_copy`) and reads a bundle back without holding
// it in memory (`read_bundle_head`, `restore_bundle_assets`). A page without the native side
// builds and reads a whole bundle as bytes.
//
// Nothing here keeps state: every function takes what it needs and answers a fresh value.

import { unzipStore, zipStore } from './zip.js';
import { isRecord } from '../common/plain.js';

export const BUNDLE_FORMAT = 'vantrel-bundle';
export const BUNDLE_VERSION = 1;
export const BUNDLE_EXT = 'vanbundle';
export const MANIFEST_NAME = 'manifest.json';
export const BOARD_NAME = 'board.json';
export const MEDIA_DIR = 'media/';

// How many times a bundle is planned and written again when files vanish in between.
export const WRITE_ATTEMPTS = 3;

const ASSET_REF = /^sha256:[0-9a-f]{64}$/;
const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8', { fatal: true });

const NOT_JSON = 'That bundle manifest is not JSON, so the bundle is damaged.';
const NOT_BUNDLE = 'That file is not a Vantrel bundle.';
const NO_BOARD = 'That bundle carries no board, so there is nothing to read.';
const BOARD_NOT_JSON = 'The board inside that bundle is not JSON, so the bundle is damaged.';
const DID_NOT_HAVE = 'the machine that wrote the bundle did not have it';
const NOT_STORED = 'it could not be stored';

function isAssetRef(value) {
  return typeof value === 'string' && ASSET_REF.test(value);
}

function jsonText(value) {
  return `${JSON.stringify(value, null, 2)}\n`;
}

function boardName(doc) {
  const name = isRecord(doc?.settings) ? doc.settings.name : undefined;
  const trimmed = typeof name === 'string' ? name.trim() : '';
  return trimmed === '' ? 'board' : trimmed;
}

function parseJson(text) {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

function versionSentence(found) {
  return `That bundle is version ${found} and this build writes version ${BUNDLE_VERSION}.`;
}

export function collectAssetRefs(doc) {
  const out = [];
  const seen = new Set();
  const take = (value) => {
    if (isAssetRef(value) && !seen.has(value)) {
      seen.add(value);
      out.push(value);
    }
  };
  const nodes = isRecord(doc?.nodes) ? doc.nodes : {};
  for (const node of Object.values(nodes)) {
    if (!isRecord(node)) continue;
    if (isRecord(node.payload)) take(node.payload.assetRef);
    if (Array.isArray(node.attach)) for (const row of node.attach) if (isRecord(row)) take(row.ref);
  }
  return out;
}

export function assetPath(ref) {
  if (!isAssetRef(ref)) throw new Error(`"${ref}" is not a content ref, so it has no place in a bundle.`);
  return MEDIA_DIR + ref.slice('sha256:'.length);
}

function infoOf(infos, ref) {
  if (infos instanceof Map) return infos.get(ref);
  if (isRecord(infos) && Object.prototype.hasOwnProperty.call(infos, ref)) return infos[ref];
  return undefined;
}

function assetRow(ref, info) {
  return {
    ref,
    path: assetPath(ref),
    mime: info.mime === undefined || info.mime === null ? 'application/octet-stream' : String(info.mime),
    kind: typeof info.kind === 'string' && info.kind !== '' ? info.kind : 'attachment',
    byteLength: typeof info.byteLength === 'number' && Number.isFinite(info.byteLength) ? info.byteLength : 0,
  };
}

function isoAt(at) {
  const when = at === undefined || at === null ? new Date() : new Date(at);
  return Number.isNaN(when.getTime()) ? new Date().toISOString() : when.toISOString();
}

export function bundlePlan({ doc, infos, at } = {}) {
  const id = isRecord(doc?.identity) ? doc.identity.id : undefined;
  if (typeof id !== 'string' || id === '')
    throw new Error('That board has no identity envelope, so it cannot be bundled.');
  const assets = [];
  const missing = [];
  for (const ref of collectAssetRefs(doc)) {
    const info = infoOf(infos, ref);
    if (isRecord(info)) assets.push(assetRow(ref, info));
    else missing.push(ref);
  }
  const manifest = {
    format: BUNDLE_FORMAT,
    version: BUNDLE_VERSION,
    board: BOARD_NAME,
    name: boardName(doc),
    identity: id,
    rev: typeof doc.rev === 'number' && Number.isFinite(doc.rev) ? doc.rev : 0,
    createdAt: isoAt(at),
    assets,
    missing,
  };
  const entries = [
    { name: MANIFEST_NAME, assetRef: null, text: jsonText(manifest) },
    { name: BOARD_NAME, assetRef: null, text: jsonText(doc) },
    ...assets.map((row) => ({ name: row.path, assetRef: row.ref, text: null })),
  ];
  const bytes = assets.reduce((sum, row) => sum + row.byteLength, 0);
  return { manifest, missing, bytes, entries };
}

// Plans the bundle, hands the entries to `write` (the save dialog and `write_archive_copy` the
// first time, `write_archive_copy` to the same path after that) and checks the receipt: a file
// the plan listed but the writer could not find (it vanished in between) would leave a manifest
// row the archive lacks, which no reader accepts, so the bundle is planned and written again
// without it. Answers {plan, receipt}, or null when the user cancelled.
export async function writeBundle({ doc, infos, at, write }) {
  const known = new Map();
  for (const ref of collectAssetRefs(doc)) {
    const info = infoOf(infos, ref);
    if (isRecord(info)) known.set(ref, info);
  }
  for (let attempt = 1; ; attempt++) {
    const plan = bundlePlan({ doc, infos: known, at });
    const receipt = await write(plan.entries, attempt);
    if (receipt === null || receipt === undefined) return null;
    const gone = (Array.isArray(receipt.missing) ? receipt.missing : []).filter((ref) => known.has(ref));
    if (gone.length === 0) return { plan, receipt };
    if (attempt >= WRITE_ATTEMPTS) {
      throw new Error("The board's files kept disappearing while the bundle was written, so it was not finished.");
    }
    for (const ref of gone) known.delete(ref);
  }
}

// The whole bundle as bytes, for a page without the native side.
export function buildBundle({ doc, assets, at } = {}) {
  const byRef = new Map();
  for (const asset of Array.isArray(assets) ? assets : []) {
    if (isRecord(asset) && isAssetRef(asset.ref) && asset.bytes) {
      const bytes = asset.bytes instanceof Uint8Array ? asset.bytes : new Uint8Array(asset.bytes);
      byRef.set(asset.ref, { mime: asset.mime, kind: asset.kind, byteLength: bytes.length, bytes });
    }
  }
  const plan = bundlePlan({ doc, infos: byRef, at });
  return zipStore(
    plan.entries.map((entry) => ({
      name: entry.name,
      bytes: entry.assetRef ? byRef.get(entry.assetRef).bytes : encoder.encode(entry.text),
    })),
  );
}

export function sealBoard(doc) {
  const id = isRecord(doc?.identity) && typeof doc.identity.id === 'string' ? doc.identity.id : '';
  const rev = typeof doc?.rev === 'number' && Number.isFinite(doc.rev) ? doc.rev : 0;
  return Object.freeze({ id, rev, refs: collectAssetRefs(doc).join(',') });
}

export function staleReason(seal, doc) {
  if (!isRecord(seal) || typeof seal.id !== 'string' || seal.id === '') {
    return 'That bundle lost track of which board it was for, so nothing was written.';
  }
  const now = sealBoard(doc);
  if (now.id !== seal.id) return 'A different board is open now, so no bundle was written.';
  if (now.rev !== seal.rev) {
    return 'The board changed while that dialog was open, so no bundle was written — open Export again.';
  }
  if (now.refs !== seal.refs)
    return 'The files on this board changed while that dialog was open, so no bundle was written.';
  return null;
}

function checkManifest(manifest) {
  if (!isRecord(manifest) || manifest.format !== BUNDLE_FORMAT) throw new Error(NOT_BUNDLE);
  if (Number(manifest.version) !== BUNDLE_VERSION) throw new Error(versionSentence(manifest.version));
}

export function readBundleHead(head) {
  const parsed = parseJson(typeof head?.manifest === 'string' ? head.manifest : '');
  if (!parsed.ok) throw new Error(NOT_JSON);
  checkManifest(parsed.value);
  const board = head.board;
  if (typeof board !== 'string' || board === '') throw new Error(NO_BOARD);
  if (!parseJson(board).ok) throw new Error(BOARD_NOT_JSON);
  return { manifest: parsed.value, board };
}

function utf8(bytes) {
  try {
    return decoder.decode(bytes);
  } catch {
    return null;
  }
}

// A whole bundle held in memory, for a page without the native side.
export function readBundle(bytes) {
  const byName = new Map();
  for (const entry of unzipStore(bytes)) byName.set(entry.name, entry.bytes);
  if (!byName.has(MANIFEST_NAME)) throw new Error('That file has no bundle manifest, so it is not a bundle.');
  const text = utf8(byName.get(MANIFEST_NAME));
  const parsed = text === null ? { ok: false } : parseJson(text);
  if (!parsed.ok) throw new Error(NOT_JSON);
  const manifest = parsed.value;
  checkManifest(manifest);
  const boardEntry = typeof manifest.board === 'string' ? manifest.board : BOARD_NAME;
  if (!byName.has(boardEntry)) throw new Error(NO_BOARD);
  const boardText = utf8(byName.get(boardEntry));
  const board = boardText === null ? { ok: false } : parseJson(boardText);
  if (!board.ok) throw new Error(BOARD_NOT_JSON);
  const assets = [];
  for (const row of Array.isArray(manifest.assets) ? manifest.assets : []) {
    if (!isRecord(row)) continue;
    const path = String(row.path);
    const data = byName.get(path);
    if (!data) throw new Error(`That bundle names "${path}" in its manifest but does not carry it.`);
    if (data.length !== row.byteLength)
      throw new Error(`"${path}" is ${data.length} bytes and its manifest says ${row.byteLength}.`);
    assets.push({ ref: row.ref, path, mime: row.mime, kind: row.kind, bytes: data });
  }
  return { manifest, doc: board.value, assets };
}

function hashReason(storedRef) {
  return `its bytes hash to ${storedRef}, so that is not the file the bundle claims`;
}

export function readBundleRestored(manifest, report) {
  const missing = [];
  for (const ref of Array.isArray(manifest?.missing) ? manifest.missing : [])
    missing.push({ ref, reason: DID_NOT_HAVE });
  const restored = new Map();
  for (const row of Array.isArray(report?.restored) ? report.restored : [])
    if (isRecord(row)) restored.set(row.name, row);
  const failed = new Map();
  for (const row of Array.isArray(report?.failed) ? report.failed : []) if (isRecord(row)) failed.set(row.name, row);
  for (const row of Array.isArray(manifest?.assets) ? manifest.assets : []) {
    if (!isRecord(row)) continue;
    const got = restored.get(row.path);
    if (!got) {
      const bad = failed.get(row.path);
      if (!bad) throw new Error(`That bundle names "${row.path}" in its manifest but does not carry it.`);
      missing.push({
        ref: row.ref,
        reason: typeof bad.reason === 'string' && bad.reason !== '' ? bad.reason : NOT_STORED,
      });
      continue;
    }
    if (got.byteLength !== row.byteLength) {
      throw new Error(`"${row.path}" is ${got.byteLength} bytes and its manifest says ${row.byteLength}.`);
    }
    if (got.assetRef !== row.ref) missing.push({ ref: row.ref, reason: hashReason(got.assetRef) });
  }
  return { missing };
}

// Stores the files of a bundle read in the page. `media` is the page's media store:
// `hasAsset(ref)`, `putBytes(bytes, mime)` and `putAttachmentBytes(bytes, mime)`, the two
// stores answering {ok, assetRef} or {ok: false, reason}.
export async function restoreBundleAssets(parts, media) {
  const restored = [];
  const missing = [];
  for (const ref of Array.isArray(parts?.manifest?.missing) ? parts.manifest.missing : [])
    missing.push({ ref, reason: DID_NOT_HAVE });
  for (const asset of Array.isArray(parts?.assets) ? parts.assets : []) {
    if (await media.hasAsset(asset.ref)) {
      restored.push(asset.ref);
      continue;
    }
    const put = asset.kind === 'attachment' ? media.putAttachmentBytes : media.putBytes;
    let answer;
    try {
      answer = await put.call(media, new Uint8Array(asset.bytes), asset.mime);
    } catch (error) {
      answer = { ok: false, reason: error?.message };
    }
    if (!answer || answer.ok !== true) {
      missing.push({
        ref: asset.ref,
        reason: typeof answer?.reason === 'string' && answer.reason !== '' ? answer.reason : NOT_STORED,
      });
    } else if (answer.assetRef !== asset.ref) {
      missing.push({ ref: asset.ref, reason: hashReason(answer.assetRef) });
    } else {
      restored.push(asset.ref);
    }
  }
  return { restored, missing };
}
