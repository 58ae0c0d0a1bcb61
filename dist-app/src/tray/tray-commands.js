// The selection commands: twelve named acts on the picked cards and shapes. The tray, the
// board menu, the tray's keys and the AI tools all run these same records, so a command
// behaves the same wherever it is pressed. Each that changes the board is one mutation.
import { childLineIds, childLineColours, colourChildLines } from '../model/child-lines.js';
import { scaleCard } from '../interaction/node-size.js';
import { rotatedBounds } from '../interaction/shape-geometry.js';
import { fitCamera, focusPadding, MIN_SCALE, MAX_SCALE } from '../render/board-geometry.js';
import * as model from '../model/model.js';
import { recordFault } from '../app/registry.js';

export const NODE_COLOURS = Object.freeze([
  Object.freeze({ token: 'accent', label: 'Brass' }),
  Object.freeze({ token: 'state-danger', label: 'Red' }),
  Object.freeze({ token: 'state-ok', label: 'Green' }),
  Object.freeze({ token: 'state-dirty', label: 'Amber' }),
  Object.freeze({ token: 'text-muted', label: 'Grey' }),
]);
export const SIZE_STEP = 1.2;
export const MAX_FOCUS_SCALE = 1;
export const CUSTOM_FALLBACK = '#808080';
// Seams filled by the panels that own them (highlight family, colour flyout, media store).
export const seams = {
  familyOf: null,
  openColourFlyout: null,
  pickMediaFile: null,
  storeAttachmentBytes: null,
  // The dialog settles with {ok, value}; the commands want the typed text, or null when cancelled.
  textDialog: (request) =>
    import('../menu/menu-dialog.js').then((m) => m.dialog.path(request)).then((a) => (a?.ok ? a.value : null)),
  notify: (text, kind) =>
    import('../chrome/chrome-notices.js')
      .then((m) => m.notice(text, kind))
      .catch((error) => recordFault('tray.notice', error, { level: 'warn', line: [text] })),
  confirm: (request) => new Promise((resolve) => resolve(false)),
};
export const NO_MEDIA_STORE = 'Attaching files needs the media store, which this build does not have yet.';

const ENABLED = Object.freeze({ state: 'enabled', reason: '' });
const disabled = (reason) => ({ state: 'disabled', reason });
const isCard = (doc, id) => Object.hasOwn(doc?.nodes ?? {}, id);
const isShape = (doc, id) => !isCard(doc, id) && Object.hasOwn(doc?.shapes ?? {}, id);
const plural = (n, one, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;
const HEX = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i;

function kindsOf(doc, ids) {
  let nodes = 0;
  let shapes = 0;
  for (const id of ids) {
    if (isCard(doc, id)) nodes += 1;
    else if (isShape(doc, id)) shapes += 1;
  }
  return { nodes, shapes };
}

function subject(count, kinds) {
  const k = kinds ?? { nodes: count, shapes: 0 };
  if (!k.shapes) return plural(count, 'node');
  if (!k.nodes) return plural(k.shapes, 'shape');
  return `${plural(k.nodes, 'node')} and ${plural(k.shapes, 'shape')}`;
}

function liveItems(doc, ids) {
  return (ids ?? [])
    .map((id) => (isCard(doc, id) ? doc.nodes[id] : isShape(doc, id) ? doc.shapes[id] : null))
    .filter(Boolean);
}

// The paint a colour row shows beside its name: the theme's own colour for a token, the hex as it is.
export const swatchOf = (colour) => (!colour ? '' : colour.startsWith('#') ? colour : `var(--${colour})`);

function colourRows(current, { customHint, noneId, noneLabel, noneCurrent }) {
  return [
    ...NODE_COLOURS.map((c) => ({
      id: c.token,
      label: c.label,
      hint: current === c.token ? 'current' : '',
      swatch: swatchOf(c.token),
    })),
    { id: 'custom', label: 'Custom…', hint: customHint ?? '', swatch: swatchOf(customHint), separatorBefore: true },
    { id: noneId, label: noneLabel, hint: noneCurrent ? 'current' : '', separatorBefore: true },
  ];
}

function command(row) {
  return Object.freeze({
    scopes: Object.freeze(['single', 'multi']),
    minSelection: 1,
    maxSelection: undefined,
    mutates: true,
    atomic: true,
    danger: false,
    pressedOf: () => null,
    availability: () => ENABLED,
    submenu: null,
    ...row,
  });
}

function scaleRun(factor) {
  return async (store, ids) => {
    const refusals = [];
    let grown = 0;
    store.mutate(factor > 1 ? 'grow' : 'shrink', (d) => {
      for (const id of ids) {
        if (isCard(d, id)) {
          const next = scaleCard(d.nodes[id], factor);
          // The rules may leave no room in the asked direction: then the card stays as it is.
          if (factor > 1 ? !(next.factor > 1) : !(next.factor < 1)) continue;
          const patch = { boxScale: next.scale };
          if (next.w > 0) patch.boxW = next.w;
          if (next.h > 0) patch.boxH = next.h;
          const r = model.setSize(d, id, patch);
          if (r.refusal) refusals.push(r.refusal);
          if (r.changed) grown += 1;
        } else if (isShape(d, id)) model.stepShapeSize(d, id, factor);
      }
    });
    // A refusal for every card picked would otherwise leave the press without a word.
    const cards = ids.filter((id) => isCard(store.doc, id)).length;
    if (cards === 0 || grown > 0) return;
    const word = factor > 1 ? 'large' : 'small';
    const limit =
      cards === 1
        ? `This node is already as ${word} as the size rules allow.`
        : `These nodes are already as ${word} as the size rules allow.`;
    seams.notify(refusals[0] ?? limit, 'bad');
  };
}

function sizeAvailability(nodes, ids, doc) {
  const items = ids
    .map((id) => (isShape(doc, id) ? doc.shapes[id] : isCard(doc, id) ? doc.nodes[id] : null))
    .filter(Boolean);
  const allPinnedShapes = items.length > 0 && ids.every((id) => isShape(doc, id) && doc.shapes[id].pinned === true);
  if (!allPinnedShapes) return ENABLED;
  return disabled(
    items.length === 1 ? 'Pinned — unpin the shape to resize it' : 'Pinned — unpin the shapes to resize them',
  );
}

function sharedColour(doc, ids) {
  const colours = ids.filter((id) => isCard(doc, id)).map((id) => doc.nodes[id].color ?? null);
  return colours.length && colours.every((c) => c === colours[0]) ? colours[0] : undefined;
}

function companionLinks(doc, ids) {
  const set = new Set(ids);
  return (Array.isArray(doc?.companions) ? doc.companions : []).filter(
    (l) => Array.isArray(l) && (set.has(l[0]) || set.has(l[1])),
  );
}

function boxOf(doc, id, renderer) {
  if (isCard(doc, id)) {
    const n = doc.nodes[id];
    const s = renderer?.measure?.(id) ?? { w: 180, h: 44 };
    return { x: n.x ?? 0, y: n.y ?? 0, w: s.w, h: s.h };
  }
  if (isShape(doc, id)) {
    const s = doc.shapes[id];
    return rotatedBounds({ x: s.x, y: s.y, w: s.w, h: s.h }, s.rotation ?? 0);
  }
  return null;
}

function focus(store, ids, ctx) {
  const renderer = ctx?.renderer;
  const boxes = ids.map((id) => boxOf(store.doc, id, renderer)).filter(Boolean);
  if (!boxes.length || !renderer?.viewport) return;
  const bounds = {
    minX: Math.min(...boxes.map((b) => b.x)),
    minY: Math.min(...boxes.map((b) => b.y)),
    maxX: Math.max(...boxes.map((b) => b.x + b.w)),
    maxY: Math.max(...boxes.map((b) => b.y + b.h)),
  };
  const rect = renderer.viewportRect();
  let insets;
  const free = ctx.free?.();
  if (free) {
    insets = {
      left: Math.max(0, free.x - rect.left),
      top: Math.max(0, free.y - rect.top),
      right: Math.max(0, rect.right - (free.x + free.w)),
      bottom: Math.max(0, rect.bottom - (free.y + free.h)),
    };
  }
  const view = { left: 0, top: 0, width: rect.width, height: rect.height };
  const cam = fitCamera(bounds, view, {
    insets,
    padding: focusPadding(boxes.length, view, insets),
    maxFit: MAX_FOCUS_SCALE,
    min: MIN_SCALE,
    max: MAX_SCALE,
  });
  if (cam) renderer.setCamera(cam);
}

export const NO_COLOUR_FLYOUT = 'The colour picker is not part of this build yet; pick one of the named colours.';
export async function openFlyout(request) {
  if (typeof seams.openColourFlyout !== 'function') {
    seams.notify(NO_COLOUR_FLYOUT, 'bad');
    return null;
  }
  return seams.openColourFlyout(request);
}

async function customColour(store, ids, ctx, { title, start, preview, apply }) {
  const result = await openFlyout({
    title,
    value: start ?? CUSTOM_FALLBACK,
    anchor: ctx?.anchor,
    point: ctx?.point,
    onPreview: preview,
  });
  ctx?.renderer?.applyTintPreview?.(null);
  if (typeof result === 'string' && HEX.test(result)) apply(result.toLowerCase());
}

const COMMANDS = [
  command({
    id: 'style.pin',
    icon: 'pin',
    label: (count, pressed, kinds) => {
      const unpin = pressed === 'true';
      if (count === 1 && kinds?.shapes === 1 && !kinds.nodes) {
        return unpin
          ? 'Unpin this shape — it is locked against moving, resizing and editing'
          : 'Pin this shape — locks it against moving, resizing and editing';
      }
      if (count <= 1) return unpin ? 'Unpin' : 'Pin';
      return `${unpin ? 'Unpin' : 'Pin'} ${subject(count, kinds)}`;
    },
    pressedOf: (nodes, ids) => {
      const items = ids.map((id) => nodes?.[id]).filter(Boolean);
      if (!items.length) return 'false';
      const pinned = items.filter((n) => n.pinned === true).length;
      return pinned === items.length ? 'true' : pinned ? 'mixed' : 'false';
    },
    run: (store, ids, action) => {
      const unpin = action?.pressed === 'true';
      store.mutate(unpin ? 'unpin' : 'pin', (d) => {
        for (const id of ids) {
          if (isCard(d, id)) model.setField(d, id, 'pinned', !unpin);
          else if (isShape(d, id)) model.setShapePinned(d, id, !unpin);
        }
      });
    },
  }),
  command({
    id: 'view.focus',
    icon: 'focus',
    mutates: false,
    atomic: false,
    label: (count) => (count <= 1 ? 'Focus this node' : `Focus these ${count}`),
    run: (store, ids, action, ctx) => focus(store, ids, ctx),
  }),
  command({
    id: 'view.highlight',
    icon: 'bulb',
    mutates: false,
    atomic: false,
    label: (count) => (count <= 1 ? 'Highlight this and its children' : `Highlight these ${count} and their children`),
    run: (store, ids) => {
      const doc = store.doc;
      const cards = [];
      const edges = [];
      for (const id of ids) {
        if (!isCard(doc, id)) continue;
        const fam =
          typeof seams.familyOf === 'function'
            ? seams.familyOf(doc, id)
            : { ids: [id, ...childLineIds(doc, [id])], edges: childLineIds(doc, [id]).map((k) => `tree:${k}`) };
        for (const c of fam.ids) if (!cards.includes(c)) cards.push(c);
        edges.push(...fam.edges);
      }
      if (!cards.length) return;
      store.emit('highlight', { ids: cards, edges, source: 'user' });
      store.setSelection(cards);
    },
  }),
  command({
    id: 'size.scale_up',
    icon: 'add',
    label: (count) => (count <= 1 ? 'Make this bigger' : `Make these ${count} bigger`),
    availability: sizeAvailability,
    run: scaleRun(SIZE_STEP),
  }),
  command({
    id: 'size.scale_down',
    icon: 'minus',
    label: (count) => (count <= 1 ? 'Make this smaller' : `Make these ${count} smaller`),
    availability: sizeAvailability,
    run: scaleRun(1 / SIZE_STEP),
  }),
  command({
    id: 'colors.child_lines',
    icon: 'line-colour',
    label: (count) =>
      count <= 1 ? 'Colour the lines to its children' : `Colour the lines to the children of ${count}`,
    availability: (nodes, ids, doc) =>
      childLineIds(doc, ids).length
        ? ENABLED
        : disabled(
            ids.length <= 1
              ? 'This node has no children, so there are no lines to colour.'
              : 'None of these has children, so there are no lines to colour.',
          ),
    submenu: (nodes, ids, doc) => {
      const worn = childLineColours(doc, ids);
      const one = worn.length === 1 ? worn[0] : undefined;
      return colourRows(one, {
        customHint: one && HEX.test(one) ? one : '',
        noneId: 'default',
        noneLabel: 'Default colour',
        noneCurrent: worn.length === 1 && one === null,
      });
    },
    run: async (store, ids, action, ctx) => {
      const choice = ctx?.choice;
      if (!choice) return;
      if (choice === 'default') return colourChildLines(store, ids, null);
      if (choice === 'custom') {
        const worn = childLineColours(store.doc, ids);
        return customColour(store, ids, ctx, {
          title: 'Child line colour',
          start: worn.length === 1 && HEX.test(worn[0] ?? '') ? worn[0] : CUSTOM_FALLBACK,
          preview: (c) =>
            ctx?.renderer?.applyTintPreview?.({
              edges: new Map(childLineIds(store.doc, ids).map((k) => [`tree:${k}`, c])),
            }),
          apply: (c) => colourChildLines(store, ids, c),
        });
      }
      if (NODE_COLOURS.some((c) => c.token === choice)) colourChildLines(store, ids, choice);
    },
  }),
  command({
    id: 'colors.palette',
    icon: 'palette',
    label: (count) => (count <= 1 ? 'Colour' : `Colour ${count} nodes`),
    submenu: (nodes, ids, doc) => {
      const shared = sharedColour(doc, ids);
      const cards = ids.filter((id) => isCard(doc, id));
      return colourRows(shared ?? undefined, {
        customHint: shared && HEX.test(shared) ? shared : '',
        noneId: 'none',
        noneLabel: 'No colour',
        noneCurrent: cards.length > 0 && cards.every((id) => (doc.nodes[id].color ?? null) === null),
      });
    },
    run: async (store, ids, action, ctx) => {
      const choice = ctx?.choice;
      if (!choice) return;
      const paint = (label, value) =>
        store.mutate(label, (d) => {
          for (const id of ids) if (isCard(d, id)) model.setField(d, id, 'color', value);
        });
      if (choice === 'custom') {
        const shared = sharedColour(store.doc, ids);
        return customColour(store, ids, ctx, {
          title: 'Custom colour',
          start: shared && HEX.test(shared) ? shared : CUSTOM_FALLBACK,
          preview: (c) => ctx?.renderer?.applyTintPreview?.({ nodes: new Map(ids.map((id) => [id, c])) }),
          apply: (c) => paint('custom colour', c),
        });
      }
      if (choice === 'none') return paint('colour', null);
      if (NODE_COLOURS.some((c) => c.token === choice)) paint('colour', choice);
    },
  }),
  command({
    id: 'companions.give_each',
    icon: 'companion',
    label: (count) => (count <= 1 ? 'Companion' : `Companions for ${count}`),
    submenu: (nodes, ids, doc) => {
      const links = companionLinks(doc, ids).length;
      return [
        {
          id: 'give-each',
          label: 'Pick a companion…',
          disabled: ids.length > 1,
          reason: ids.length > 1 ? 'Select one node: a companion is picked for one node at a time.' : '',
        },
        {
          id: 'remove',
          label: links ? `Remove ${plural(links, 'companion link')}` : 'Remove companions',
          separatorBefore: true,
          disabled: links === 0,
          reason: links === 0 ? 'Nothing here has a companion.' : '',
        },
      ];
    },
    run: (store, ids, action, ctx) => {
      const choice = ctx?.choice;
      if (choice === 'give-each' && ids.length === 1) store.emit('companion-begin', { from: ids[0] });
      if (choice === 'remove') {
        store.mutate('remove companions', (d) => {
          for (const id of ids) for (const other of model.companionsOf(d, id)) model.unlinkCompanion(d, id, other);
        });
      }
    },
  }),
  command({
    id: 'edit.attach_file',
    icon: 'attachment',
    label: (count) => (count <= 1 ? 'Attach a file' : `Attach a file to ${count}`),
    run: async (store, ids) => {
      if (typeof seams.pickMediaFile !== 'function' || typeof seams.storeAttachmentBytes !== 'function') {
        seams.notify(NO_MEDIA_STORE, 'bad');
        return;
      }
      const file = await seams.pickMediaFile({});
      if (!file) return;
      const name = file.name || 'attachment';
      const stored = await seams.storeAttachmentBytes({ name, type: file.type, kind: 'file', bytes: file.bytes });
      if (!stored?.ok) {
        seams.notify(`"${name}" could not be attached: ${stored?.reason ?? 'unknown reason'}`, 'bad');
        return;
      }
      store.mutate('attach file', (d) => {
        for (const id of ids) if (isCard(d, id)) d.nodes[id].attach = [...(d.nodes[id].attach ?? []), stored.entry];
      });
    },
  }),
  command({
    id: 'edit.add_link',
    icon: 'link',
    label: (count) => (count <= 1 ? 'Add a link or path' : `Add a link to ${count}`),
    run: async (store, ids) => {
      const value = await seams.textDialog({
        title: 'Add a link or path',
        body: 'Paste a web address, or the full path to a file or folder on this machine.',
        okLabel: 'Add',
        placeholder: 'https://example.com or /home/you/notes',
      });
      const text = typeof value === 'string' ? value.trim() : '';
      if (!text) return;
      const link = /^https?:\/\//i.test(text);
      const entry = { name: text, href: link ? text : '', kind: link ? 'link' : 'path', size: 0 };
      store.mutate('add link', (d) => {
        for (const id of ids) if (isCard(d, id)) d.nodes[id].attach = [...(d.nodes[id].attach ?? []), { ...entry }];
      });
    },
  }),
  command({
    id: 'edit.rename',
    icon: 'rename',
    scopes: Object.freeze(['single']),
    minSelection: 1,
    maxSelection: 1,
    mutates: false,
    atomic: false,
    label: () => 'Rename',
    run: (store, ids) => {
      if (ids.length === 1) store.emit('begin-rename', { id: ids[0] });
    },
  }),
  command({
    id: 'edit.delete',
    icon: 'trash',
    danger: true,
    label: (count) => (count <= 1 ? 'Delete' : `Delete ${count}`),
    run: async (store, ids) => {
      const doc = store.doc;
      const cards = ids.filter((id) => isCard(doc, id));
      const shapes = ids.filter((id) => isShape(doc, id));
      const branch = new Set();
      for (const id of cards) for (const k of model.subtreeIds(doc, id)) branch.add(k);
      const total = branch.size + shapes.length;
      if (!total) return;
      if (total > 1) {
        const ok = await new Promise((resolve) => {
          if (!store.hasListener?.('confirm-request')) return resolve(false);
          store.emit('confirm-request', {
            title: branch.size > cards.length ? 'Delete these branches?' : 'Delete these?',
            body: `${subject(branch.size + shapes.length, { nodes: branch.size, shapes: shapes.length })} will be removed. Undo will bring them back.`,
            danger: true,
            okLabel: 'Delete',
            resolve,
          });
        });
        if (!ok) return;
      }
      store.mutate('delete', (d) => {
        for (const id of cards) if (isCard(d, id)) model.removeSubtree(d, id);
        for (const id of shapes) if (isShape(d, id)) model.removeShape(d, id);
      });
    },
  }),
];

function makeRegistry(list) {
  const byId = new Map(list.map((c) => [c.id, c]));
  return Object.freeze({
    get: (id) => byId.get(id) ?? null,
    list: () => [...list],
    ids: () => list.map((c) => c.id),
  });
}

export const defaultRegistry = makeRegistry(COMMANDS);
export { kindsOf, subject };
