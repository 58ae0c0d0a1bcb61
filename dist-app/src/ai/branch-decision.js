// Whether one write runs now or waits behind another owner's claim.
import { FIELD_BY_NAME, CLAIM } from '../model/schema.js';
import { chainOf, strictlyBelow } from './branch-shape.js';

export const HELD_ON_PROTECTED = Object.freeze(['delete', 'move', 'makeRoot', 'replace', 'setNodeType']);

export function classOf(writes) {
  const classes = (Array.isArray(writes) ? writes : []).map((name) => FIELD_BY_NAME[name]?.claim);
  if (classes.includes(CLAIM.structural)) return 'structural';
  if (classes.includes(CLAIM.content)) return 'content';
  return 'claim-irrelevant';
}

// Whether a claim covers a node: a "self" claim on that node, or a "subtree" claim whose root is
// in the node's chain.
export function covers(claim, nodeId, chain) {
  if (claim.scope === 'self') return claim.root === nodeId;
  return chain.includes(claim.root);
}

export function decide({ parentOf, claims, request }) {
  const r = request ?? {};
  if (r.bypass) return { action: 'run' };
  if (r.mode !== 'named' || typeof r.target !== 'string' || r.target === '') return { action: 'run' };
  const klass = r.klass ?? classOf(r.writes);
  if (klass === 'claim-irrelevant') return { action: 'run' };
  const others = (claims ?? []).filter((c) => c.owner !== r.owner);
  const chain = chainOf(parentOf, r.target);
  const holding = others.find((c) => covers(c, r.target, chain));
  if (holding)
    return { action: 'queue', kind: 'BUSY_SUBTREE', holder: holding.owner, holdRoot: holding.root, reason: 'owned' };
  if (klass === 'structural' && HELD_ON_PROTECTED.includes(r.structuralVerb)) {
    const below = others.find((c) => strictlyBelow(parentOf, c.root, r.target));
    if (below)
      return {
        action: 'queue',
        kind: 'PROTECTED_ANCESTOR',
        holder: below.owner,
        holdRoot: below.root,
        reason: 'protected',
      };
  }
  return { action: 'run' };
}
