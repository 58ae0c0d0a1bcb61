// How a finished recording lands on a voice card, and how it comes off: each one board change,
// so the board's undo puts back what was there.
import { emptyPayload, nowIso } from '../model/model.js';
import { voiceNoteTitle } from './recorder.js';

export function clipPayload(receipt) {
  const ms = Number(receipt?.durationMs);
  return {
    ...emptyPayload('voice'),
    src: '',
    assetRef: receipt?.assetRef == null ? '' : String(receipt.assetRef),
    assetKind: 'audio',
    mime: receipt?.mime == null || receipt.mime === '' ? 'audio/wav' : String(receipt.mime),
    durationMs: Number.isFinite(ms) && ms > 0 ? ms : 0,
  };
}

const voiceCard = (doc, id) => {
  const node = Object.hasOwn(doc?.nodes ?? {}, id) ? doc.nodes[id] : null;
  return node?.type === 'voice' ? node : null;
};

export function attachClip(store, nodeId, receipt) {
  if (!receipt?.assetRef) return false;
  let changed = false;
  store.mutate('record voice note', (doc) => {
    const card = voiceCard(doc, nodeId);
    if (!card) return;
    card.payload = { ...(card.payload ?? {}), ...clipPayload(receipt) };
    if (String(card.text ?? '').trim() === '') card.text = voiceNoteTitle();
    card.updatedAt = nowIso();
    changed = true;
  });
  return changed;
}

export function detachClip(store, nodeId) {
  let changed = false;
  store.mutate('delete voice recording', (doc) => {
    const card = voiceCard(doc, nodeId);
    if (!card) return;
    card.payload = emptyPayload('voice');
    card.updatedAt = nowIso();
    changed = true;
  });
  return changed;
}
