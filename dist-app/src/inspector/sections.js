// What the inspector's sections and the card face share: which cards carry the work fields,
// and a card's attachments (its own media file first, then the rows of its attach list).
import { PAYLOAD_TYPES } from '../schema.js';

const NO_WORK_FIELDS = new Set(['comment', 'voice']);

export function carriesWorkFields(type) {
  return !NO_WORK_FIELDS.has(type);
}

const text = (v) => (typeof v === 'string' ? v : '');
const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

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
