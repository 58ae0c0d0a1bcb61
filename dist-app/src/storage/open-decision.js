// Deciding what an opened board file is: a board this page has never seen (adopt), the known
// board at its known place, the known board moved, or a second copy of a board already known
// elsewhere (a collision the user settles: relink, fork or look read-only).

export const COLLISION_CHOICES = Object.freeze(['relink', 'fork', 'read-only']);

function refuse(reason, detail) {
  const out = { action: 'refuse', reason };
  if (detail !== undefined) out.detail = detail;
  return out;
}

// `envelope`: the outcome of `readEnvelope`; `known`: {key, keyStillHasDocument} of the board
// this identity is known as, or nothing.
export function decideOpen({ envelope, requestedKey, known, writable = true } = {}) {
  if (!envelope || !envelope.ok)
    return refuse(envelope && envelope.reason ? envelope.reason : 'not-a-document', envelope);
  if (typeof requestedKey !== 'string' || requestedKey === '') return refuse('no-location');
  const identity = envelope.envelope.id;
  const readOnly = !writable;
  if (!known) return { action: 'open', mode: 'adopt', identity, key: requestedKey, readOnly, from: null };
  if (known.key === requestedKey)
    return { action: 'open', mode: 'known-same-key', identity, key: requestedKey, readOnly, from: null };
  if (!known.keyStillHasDocument) {
    return { action: 'open', mode: 'known-moved', identity, key: requestedKey, readOnly, from: known.key };
  }
  return { action: 'collide', identity, key: requestedKey, otherKey: known.key, choices: [...COLLISION_CHOICES] };
}

// What was seen when the question was asked: `observed` {token, identity}.
export function makePendingCollision(decision, observed = {}) {
  return { ...decision, token: observed.token, identity: observed.identity ?? decision.identity };
}

export function applyCollisionChoice(pending, choice, observedNow = {}) {
  if (!pending || pending.action !== 'collide') return refuse('no-pending-collision');
  if (observedNow.token !== pending.token) return refuse('collision-stale-bytes');
  if (observedNow.identity !== pending.identity) return refuse('collision-stale-identity');
  switch (choice) {
    case 'relink':
      return {
        action: 'open',
        mode: 'relink',
        identity: pending.identity,
        key: pending.key,
        readOnly: false,
        from: pending.otherKey,
      };
    case 'fork':
      return { action: 'fork', forkOf: pending.identity, key: pending.key };
    case 'read-only':
      return {
        action: 'open',
        mode: 'known-same-key',
        identity: pending.identity,
        key: pending.key,
        readOnly: true,
        from: null,
      };
    default:
      return refuse('unknown-collision-choice');
  }
}

const SENTENCES = Object.freeze({
  'no-location': 'There is nowhere to open that board from.',
  'no-pending-collision': 'There is no board conflict waiting for an answer.',
  'collision-stale-bytes':
    'That board changed on disk while the question was open, so the answer was not applied. Open it again.',
  'collision-stale-identity':
    'A different board is now in that location, so the answer was not applied. Open it again.',
  'unknown-collision-choice': 'That is not one of the choices offered.',
});

export function decisionSentence(outcome) {
  const reason = outcome && typeof outcome === 'object' ? outcome.reason : undefined;
  return typeof reason === 'string' && Object.hasOwn(SENTENCES, reason) ? SENTENCES[reason] : '';
}
