// The tools that colour a branch's lines and its cards, and arrange a branch or the board.
import * as model from '../../model/model.js';
import { HEX_RE } from '../../model/schema.js';
import { stagedModeOf } from '../../layout/spawn-seat.js';
import { autoColourPlan, liveSurfaces } from '../../theme/auto-colour.js';
import { childLineIds } from '../../model/child-lines.js';
import {
  layoutBoard,
  organizeBranch,
  writePatches,
  resolveSpacing,
  validLayoutMode,
  LAYOUT_MODES,
} from '../../layout/layout.js';
import { unaskedLayout } from '../tools-read.js';
import { messageOf } from '../../app/registry.js';
import { own, has, plural, trimmed } from './common.js';

// ---------------------------------------------------------------- colour

export function colour_child_lines(args, { doc }) {
  const id = args.id.trim();
  if (!own(doc.nodes, id)) return { ok: false, error: `There is no node "${id}" whose child lines could be coloured.` };
  if (has(args, 'colour') && has(args, 'hex'))
    return {
      ok: false,
      error: 'You sent both `colour` and `hex`. Send one: `colour` for a named swatch, `hex` for anything else.',
    };
  if (!has(args, 'colour') && !has(args, 'hex'))
    return {
      ok: false,
      error:
        'Name a colour. `colour` takes one of accent, state-danger, state-ok, state-dirty, text-muted, default, or send `hex` like #4488ff.',
    };
  let value;
  if (has(args, 'colour')) value = args.colour === 'default' ? null : args.colour;
  else {
    value = args.hex.trim().toLowerCase();
    if (!HEX_RE.test(value))
      return {
        ok: false,
        error: `"${args.hex}" is not a hex colour. Write it #rgb or #rrggbb, or name one of accent, state-danger, state-ok, state-dirty, text-muted, default in \`colour\` instead.`,
      };
  }
  const kids = childLineIds(doc, [id]);
  if (!kids.length)
    return {
      ok: false,
      error: `"${id}" has no children, so there are no lines to colour. This only ever touches a node's own children — to reach deeper, call it again on each parent further down.`,
    };
  const changed = [];
  for (const kid of kids) if (model.setField(doc, kid, 'edgeColor', value)) changed.push(kid);
  const total = kids.length;
  const said = changed.length
    ? `Coloured ${changed.length} of the ${total} ${plural(total, 'line')} to ${id}'s own children.`
    : `Those ${total} ${total === 1 ? 'line was' : 'lines were'} already that colour, so nothing changed.`;
  return { ok: true, id, changed, count: changed.length, said };
}

export function auto_colour(args, { doc, seat }) {
  const id = args.id.trim();
  const plan = own(doc.nodes, id) ? autoColourPlan(doc, id, seat.surfaces ?? liveSurfaces()) : [];
  if (!plan.length)
    return {
      ok: false,
      error: `"${id}" has nothing under it, so there are no branches to colour. Auto colour gives each branch BELOW a node its own colour — name a node that has children.`,
    };
  const changed = [];
  for (const [nodeId, hex] of plan) {
    const a = model.setField(doc, nodeId, 'color', hex);
    const b = model.setField(doc, nodeId, 'edgeColor', hex);
    if (a || b) changed.push(nodeId);
  }
  const said = changed.length
    ? `Coloured ${changed.length} ${plural(changed.length, 'card')} under ${id}, one colour per branch.`
    : `Everything under ${id} was already wearing those colours, so nothing changed.`;
  return { ok: true, id, changed, count: changed.length, said };
}

// ---------------------------------------------------------------- layout

export function arrange(args, { doc, seat }) {
  const id = trimmed(args.id);
  if (!seat.turnOpen) return unaskedLayout('Arranging', { seat, tidyId: id ? 'tidyBranch' : 'tidyBoard' });
  if (!validLayoutMode(args.mode))
    return { ok: false, error: `"${args.mode}" is not a layout shape. Accepted: ${LAYOUT_MODES.join(', ')}.` };
  if (id && !own(doc.nodes, id)) return { ok: false, error: `There is no node "${id}" to arrange.` };
  let patches;
  try {
    const options = { spacing: resolveSpacing(doc.settings?.nodeSpacing), measure: seat.renderer?.measure };
    patches = id ? organizeBranch(doc, id, args.mode, options) : layoutBoard(doc, args.mode, options);
  } catch (e) {
    return { ok: false, error: `That layout could not be computed: ${messageOf(e).slice(0, 120)}` };
  }
  const entries = patches instanceof Map ? [...patches] : Object.entries(patches ?? {});
  const moved = entries
    .filter(
      ([nodeId, p]) =>
        own(doc.nodes, nodeId) &&
        p &&
        (Math.round(p.x) !== doc.nodes[nodeId].x || Math.round(p.y) !== doc.nodes[nodeId].y),
    )
    .map(([nodeId]) => nodeId);
  if (!moved.length && stagedModeOf(doc) === args.mode) {
    return {
      ok: true,
      changed: [],
      said: `${id ? 'That branch' : 'The board'} is already tidy in ${args.mode} — nothing moved.`,
    };
  }
  if (!doc.settings || typeof doc.settings !== 'object') doc.settings = {};
  doc.settings.layoutMode = args.mode;
  writePatches(doc, patches);
  return { ok: true, id: id || undefined, changed: moved };
}
