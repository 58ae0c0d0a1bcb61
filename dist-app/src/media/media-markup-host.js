// The only writer of a picture card's marks. Every write is fenced by the board revision, the
// picture's identity and the overlay's revision, so an edit never lands on a picture or on
// marks that changed underneath it; each write is one labelled change and one undo step.
import { nowIso } from '../model/model.js';
import {
  FENCE_CODES,
  MAX_OBJECTS,
  aspectOfPayload,
  cleanAll,
  overlayRevision,
  readMarkupNode,
} from './media-markup-model.js';

function pictureOf(store, nodeId) {
  const node = store?.doc?.nodes?.[nodeId];
  return node && node.type === 'image' ? node : null;
}

export function readMarkupFence(store, nodeId) {
  const node = pictureOf(store, nodeId);
  if (!node) return null;
  const facts = readMarkupNode(node);
  return {
    nodeId,
    boardRev: store.doc.rev,
    sourceFingerprint: facts.sourceFingerprint,
    sourceSeal: facts.sourceSeal,
    overlayRevision: facts.overlayRevision,
    objects: facts.objects,
  };
}

const refuse = (code, reason = FENCE_CODES[code]) => ({ ok: false, code, reason });

export function applyMarkupWrite(store, write = {}) {
  const { nodeId } = write;
  if (write.sourceMutation !== false) return refuse('source_mutation');
  const node = pictureOf(store, nodeId);
  if (!node) return refuse('no_such_picture');
  if (write.boardRev !== store.doc.rev) return refuse('stale_board_revision');
  const facts = readMarkupNode(node);
  if (write.sourceFingerprint !== facts.sourceFingerprint) return refuse('source_fingerprint_mismatch');
  if (write.sourceSeal !== facts.sourceSeal) return refuse('source_seal_mismatch');
  if (write.overlayRevision !== facts.overlayRevision) return refuse('overlay_revision_mismatch');
  // Count the marks that survive cleaning before any cut, so a 41st mark is refused, not dropped.
  const cleaned = cleanAll(write.objects, aspectOfPayload(node.payload));
  if (cleaned.length > MAX_OBJECTS) return refuse('too_many_objects');
  const again = pictureOf(store, nodeId);
  if (!again) return refuse('no_such_picture', 'That picture left the board mid-write.');
  const now = readMarkupNode(again);
  if (
    store.doc.rev !== write.boardRev ||
    now.sourceFingerprint !== facts.sourceFingerprint ||
    now.sourceSeal !== facts.sourceSeal ||
    now.overlayRevision !== facts.overlayRevision
  ) {
    return refuse('overlay_revision_mismatch', 'The picture moved under the write; nothing was changed.');
  }
  let wrote = false;
  store.mutate('mark picture', (doc) => {
    const card = doc.nodes[nodeId];
    if (!card || card.type !== 'image' || !card.payload) return;
    card.payload.markup = cleaned;
    card.updatedAt = nowIso();
    wrote = true;
  });
  if (!wrote) return refuse('no_such_picture');
  return {
    ok: true,
    receipt: {
      nodeId,
      objectCount: cleaned.length,
      sourceFingerprint: facts.sourceFingerprint,
      sourceSeal: facts.sourceSeal,
      overlayRevision: overlayRevision(cleaned),
      boardRev: store.doc.rev,
    },
  };
}
