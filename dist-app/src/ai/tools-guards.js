// The guards of one board tool call, in their fixed order (GUARD_ORDER): each call of a wave is
// planned to run, to wait behind another owner's claim, or to be refused with the guard's sentence.
import { action, ACTION_NAMES, addressPathsFor, shapeAddressPathsFor, resolveFence } from './catalog.js';
import { validate } from './schema.js';
import { createAddressBook, applyAddresses, misplacedShape } from './node-address.js';
import { decide, classOf } from './branch-decision.js';
import { parentLookup } from './branch-shape.js';
import { memoryById } from './memory.js';
import { say } from './tools-run.js';

export const GUARD_ORDER = Object.freeze([
  'project-open',
  'known-action',
  'well-formed-arguments',
  'valid-arguments',
  'resolve-addresses',
  'branch-lock',
  'fresh-revision',
]);

// A call's plan: `verdict` "run", "hold" (with the `lock` it waits behind) or "refuse" (with the
// `guard` that refused it and the `reason`).
export function plan(tools, call, doc) {
  const fence = resolveFence(call.input, doc, tools.wallNow());
  const base = { call, fence, entry: action(call.name) };
  if (!doc || !doc.nodes || typeof doc.nodes !== 'object')
    return {
      ...base,
      verdict: 'refuse',
      guard: 'project-open',
      reason: 'no project is open, so there is nothing to act on',
    };
  if (call.inApply && call.name === 'apply')
    return {
      ...base,
      verdict: 'refuse',
      guard: 'known-action',
      reason: '"apply" cannot be nested inside another apply. Put the ops in the outer list instead.',
    };
  if (!base.entry)
    return {
      ...base,
      verdict: 'refuse',
      guard: 'known-action',
      reason: `there is no action called "${call.name}". Accepted: ${ACTION_NAMES.join(', ')}`,
    };
  const entry = base.entry;
  try {
    validate(fence.args, entry.schema, entry.name);
  } catch (e) {
    return { ...base, verdict: 'refuse', guard: 'valid-arguments', reason: `malformed input — ${say(e)}` };
  }
  const paths = addressPathsFor(entry);
  const shapePaths = shapeAddressPathsFor(entry);
  const stray = misplacedShape(fence.args, paths, shapePaths, doc);
  if (stray) {
    let reason = `"${stray.value}" is an inserted SHAPE, not a card, and ${entry.name} works on cards only.`;
    if (!stray.isId) reason += ` It arrived as "${stray.label}".`;
    reason +=
      ' A shape is purely visual — a position, a size, a colour and a border, with no text and no place in the tree. Only read_board, read_node, place_node, focus_node and delete_shape take one.';
    return { ...base, verdict: 'refuse', guard: 'resolve-addresses', reason, long: true };
  }
  const resolved = applyAddresses(fence.args, paths, createAddressBook(doc), { shapePaths, doc });
  if (!resolved.ok) return { ...base, verdict: 'refuse', guard: 'resolve-addresses', reason: resolved.error };
  const args = resolved.args;
  if (entry.kind === 'mutation') {
    const request = claimRequest(tools, entry, args, doc);
    const verdict = decide({ parentOf: parentLookup(doc), claims: tools.locks.claimsNow(), request });
    if (verdict.action === 'queue') return { ...base, args, request, verdict: 'hold', lock: verdict };
    if (fence.expectedRevSource === 'caller' && fence.expectedRev !== doc.rev) {
      return {
        ...base,
        args,
        request,
        verdict: 'refuse',
        guard: 'fresh-revision',
        reason: `stale revision — you fenced against ${fence.expectedRev} and the board is at ${doc.rev}`,
      };
    }
    return { ...base, args, request, verdict: 'run' };
  }
  if (fence.expectedRevSource === 'caller' && fence.expectedRev !== doc.rev) {
    return {
      ...base,
      args,
      verdict: 'refuse',
      guard: 'fresh-revision',
      reason: `stale revision — you fenced against ${fence.expectedRev} and the board is at ${doc.rev}`,
    };
  }
  return { ...base, args, verdict: 'run' };
}

function claimRequest(tools, entry, args, doc) {
  const claim = entry.claim ?? { mode: 'none' };
  let target =
    claim.mode === 'named'
      ? args[claim.field ?? 'id']
      : claim.mode === 'created'
        ? (args[claim.field ?? 'parentId'] ?? null)
        : null;
  if (claim.from === 'memory') target = memoryById(doc, typeof target === 'string' ? target.trim() : '')?.nodeId ?? '';
  const isNode = typeof target === 'string' && Object.prototype.hasOwnProperty.call(doc.nodes, target);
  const klass = claim.klass ?? classOf(claim.writes);
  return {
    owner: tools.owner,
    bypass: tools.human,
    mode: claim.mode === 'named' && isNode && target !== '*' ? 'named' : 'none',
    target: isNode ? target : '',
    writes: claim.writes ?? [],
    klass,
    structuralVerb: claim.verb ?? null,
    createdParent: claim.mode === 'created' && isNode ? target : null,
    created: claim.mode === 'created',
  };
}
