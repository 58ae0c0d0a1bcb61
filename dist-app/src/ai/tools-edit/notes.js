// The tools that remember and forget notes on a card or a branch, attach a link, and give a card
// its companion.
import * as model from '../../model/model.js';
import { cleanField } from '../../model/schema.js';
import {
  applyAddMemory,
  applyAddMemoryToNodes,
  applyDeleteMemory,
  memoryById,
  planBranchMemory,
  BRANCH_NOTE_CAP,
} from '../memory.js';
import { reachRefusal } from '../reach.js';
import { trimmed, own, stamp } from './common.js';

// ---------------------------------------------------------------- notes

export function remember(args, { doc }) {
  const id = trimmed(args.id);
  const scope = ['node', 'board', 'branch'].includes(args.scope) ? args.scope : id !== '' ? 'node' : 'board';
  const input = { body: args.body, title: args.title, tags: args.tags, author: 'ai' };
  const empty = { ok: false, error: 'That note had no usable body once control characters were stripped.' };
  if (scope === 'branch') {
    if (!own(doc.nodes, id))
      return {
        ok: false,
        error: `A branch note needs the id of a node that exists. "${id || '(none)'}" is not on this board.`,
      };
    const plan = planBranchMemory(doc, id);
    if (plan.nodeIds.length > BRANCH_NOTE_CAP) {
      return {
        ok: false,
        error: `That branch has ${plan.nodeIds.length} nodes, and a branch note is copied onto every one of them; ${BRANCH_NOTE_CAP} is the most one call writes. Name a smaller branch, or write one board note instead.`,
      };
    }
    const written = applyAddMemoryToNodes(doc, plan.nodeIds, input);
    if (!written.length) return empty;
    return { ok: true, scope: 'branch', count: written.length, changed: plan.nodeIds.slice(0, written.length) };
  }
  if (scope === 'node' && !own(doc.nodes, id))
    return { ok: false, error: `A node note needs the id of a node that exists. "${id}" is not on this board.` };
  const record = applyAddMemory(doc, { ...input, scope, nodeId: scope === 'board' ? '*' : id });
  if (!record) return empty;
  return { ok: true, memoryId: record.id, scope, changed: scope === 'board' ? [] : [id] };
}

export function forget(args, { doc }) {
  const id = args.memoryId.trim();
  if (!memoryById(doc, id) || !applyDeleteMemory(doc, id))
    return { ok: false, error: `There is no memory note called "${id}".` };
  return { ok: true, memoryId: id, changed: [] };
}

// ---------------------------------------------------------------- links and companions

export function attach_link(args, { doc, seat }) {
  const refused = reachRefusal('web');
  if (refused) return refused;
  const id = args.id.trim();
  const node = own(doc.nodes, id);
  if (!node) return { ok: false, error: `There is no node "${id}" to attach to.` };
  const url = args.url.trim();
  if (!/^https?:\/\//i.test(url)) {
    return {
      ok: false,
      error: `"${url.slice(0, 80)}" is not a web link — an attachment entry holds an http:// or https:// address. The paperclip that holds a FILE is theirs to add, from their own button. The board card is yours: use add_media_from_file, which copies the bytes in.`,
    };
  }
  const name = trimmed(args.name) || nameOfAddress(url) || url;
  const before = Array.isArray(node.attach) ? node.attach : [];
  const next = cleanField('attach', [...before, { name, href: url, kind: 'link', size: 0 }]);
  if (next.length !== before.length + 1)
    return { ok: false, error: 'That attachment was refused by the card — it may already carry the maximum number.' };
  node.attach = next;
  stamp(node);
  return { ok: true, id, changed: [id] };
}

export function nameOfAddress(href) {
  try {
    const url = new URL(href);
    const segs = url.pathname.split('/').filter(Boolean);
    const last = segs.length ? decodeURIComponent(segs[segs.length - 1]).trim() : '';
    return (last || url.hostname).slice(0, 120);
  } catch {
    return '';
  }
}

export function set_companion(args, { doc }) {
  const a = args.id.trim();
  const b = args.otherId.trim();
  for (const id of [a, b]) if (!own(doc.nodes, id)) return { ok: false, error: `There is no node "${id}".` };
  if (a === b) return { ok: false, error: 'A card cannot be its own companion.' };
  if (args.linked === true) {
    if (model.isParentChildPair(doc, a, b))
      return {
        ok: false,
        error: `"${a}" and "${b}" are already parent and child. A companion link is for two cards that are NOT one under the other — they would be wearing two cables saying two different things.`,
      };
    if (!model.linkCompanion(doc, a, b)) return { ok: false, error: `"${a}" and "${b}" are already companions.` };
  } else if (!model.unlinkCompanion(doc, a, b))
    return { ok: false, error: `"${a}" and "${b}" are not companions, so there was nothing to unlink.` };
  return { ok: true, id: a, changed: [a, b] };
}
