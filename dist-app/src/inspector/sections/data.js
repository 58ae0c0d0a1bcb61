// What the card face and the inspector's sections share: which cards carry the work fields, a
// card's attachment items and companions, and copying an attachment out of the media store.

import { PAYLOAD_TYPES } from '../../model/schema.js';
import { sizeLabel } from '../../settings/attachments-model.js';
import { originOf, saveNameFor } from '../attachments.js';
import { isRecord } from '../../common/plain.js';

export { sizeLabel as sizeText };

const NO_WORK_FIELDS = new Set(['comment', 'voice']);

export function carriesWorkFields(type) {
  return !NO_WORK_FIELDS.has(type);
}

const text = (v) => (typeof v === 'string' ? v : '');

export function attachmentsOf(node) {
  if (!isRecord(node)) return [];
  const out = [];
  const payload = isRecord(node.payload) ? node.payload : null;
  if (payload && PAYLOAD_TYPES.includes(node.type) && text(payload.assetRef)) {
    out.push({
      kind: 'asset',
      ref: payload.assetRef,
      assetKind: text(payload.assetKind) || node.type,
      entryKind: '',
      mime: text(payload.mime),
      name: text(payload.name) || text(payload.alt) || `${node.type} on this node`,
      href: '',
      size: typeof payload.bytes === 'number' ? payload.bytes : 0,
      index: -1,
    });
  }
  (Array.isArray(node.attach) ? node.attach : []).forEach((row, index) => {
    if (!isRecord(row)) return;
    out.push({
      kind: 'attach',
      name: text(row.name) || text(row.href) || 'attachment',
      href: text(row.href),
      ref: text(row.ref),
      assetKind: text(row.kind),
      entryKind: text(row.kind),
      mime: text(row.mime),
      size: typeof row.size === 'number' ? row.size : 0,
      index,
    });
  });
  return out;
}

// The ends of a companion link, given as a pair or as an object with named ends.
const END_A = ['a', 'from', 'source', 'left'];
const END_B = ['b', 'to', 'target', 'right'];
const endOf = (link, names) => names.map((k) => link[k]).find((v) => v !== undefined);

export function companionsOf(doc, id) {
  const out = [];
  for (const link of Array.isArray(doc?.companions) ? doc.companions : []) {
    let a;
    let b;
    if (Array.isArray(link) && link.length === 2) [a, b] = link;
    else if (isRecord(link)) [a, b] = [endOf(link, END_A), endOf(link, END_B)];
    if (typeof a !== 'string' || typeof b !== 'string') continue;
    if (a === id) out.push(b);
    else if (b === id) out.push(a);
  }
  return out;
}

const NOT_HELD = 'That file is not in this machine’s media store, so there was nothing to copy.';

// What the rows reach outside the page's memory: the media store, the native copy and reveal,
// and the export writer. Loaded when a card's attachments are first painted, so the card face,
// which shares this module, does not load them while the board opens.
let ioLoad = null;
export function loadAttachmentIo() {
  ioLoad ??= Promise.all([
    import('../../media/media-store.js'),
    import('../../media/media-attach.js'),
    import('../../storage/save-copy.js'),
    import('../../storage/reveal.js'),
    import('../../export/core.js'),
  ]).then(([media, attach, copy, reveal, core]) => ({
    hasAsset: media.hasAsset,
    getAsset: media.getAsset,
    decodeDataUrl: attach.decodeDataUrl,
    canSaveCopy: copy.canSaveCopy,
    saveCopyAs: copy.saveCopyAs,
    splitDataUri: copy.splitDataUri,
    canReveal: reveal.canReveal,
    revealPath: reveal.revealPath,
    writeExport: core.writeExport,
  }));
  return ioLoad;
}

// Writes a copy of an attachment where the user chooses: through the native copy when the
// shell is there and the item has a native source, else from bytes read in the page (a data:
// address is decoded here, never fetched) through the export writer. Answers the sentence to
// say, or null when the user cancelled; failures throw with their sentence.
export async function copyAttachment(item, io) {
  const embedded = originOf(item) === 'embedded';
  if (io.canSaveCopy()) {
    const split = embedded ? io.splitDataUri(item.href) : null;
    const source = embedded
      ? split && { base64: split.base64, mime: item.mime || split.mime }
      : item?.ref
        ? { ref: item.ref, mime: item.mime }
        : null;
    if (source) {
      const receipt = await io.saveCopyAs(source, saveNameFor(item.name, source.mime));
      return receipt ? `Saved a copy to "${receipt.path}". The attachment is still on the node.` : null;
    }
  }
  let bytes;
  let mime = item?.mime || '';
  if (embedded) {
    const decoded = io.decodeDataUrl(item.href);
    if (!decoded || !decoded.bytes?.length)
      throw new Error(`"${item.name}" could not be decoded, so there was nothing to copy.`);
    bytes = decoded.bytes;
    mime ||= decoded.mime;
  } else {
    const held = await io.getAsset(item?.ref);
    if (!held?.bytes) throw new Error(NOT_HELD);
    bytes = held.bytes;
    mime ||= held.mime || '';
  }
  const name = saveNameFor(item?.name, mime);
  const out = await io.writeExport({ name, mime: mime || 'application/octet-stream', bytes });
  if (out?.via === 'cancelled') return null;
  return `Saved a copy of "${name}". The attachment is still on the node.`;
}
