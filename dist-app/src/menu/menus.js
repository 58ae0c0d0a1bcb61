// The board's right-click menus (card, several cards, move under a card, line, empty board)
// and the painting of the board's background and the user's interface colours. Every entry
// that changes the board is one mutation that checks again, inside it, that its cards exist.
import { openFlyout, releaseOwner } from './menu-foundation.js';
import { defaultRegistry, NODE_COLOURS, NO_COLOUR_FLYOUT, swatchOf } from '../tray/tray-commands.js';
import { applyCollapse, applySlice } from '../interaction/board-commands.js';
import {
  resolveEdgeKey,
  treeEdgeKey,
  companionEdgeKey,
  setCompanionColor,
  companionColorOf,
  COMPANION_EDGE,
} from '../interaction/selection-edges.js';
import { isNodeVisible } from '../interaction/selection.js';
import { spawnSeat, seatSourcesOf } from '../layout/spawn-seat.js';
import { LAYOUT_MODES } from '../layout/layout-modes.js';
import { applyLayout, visibleSubtreeIds } from '../layout/layout.js';
import { MODE_LABELS } from '../layout/arrange-panel.js';
import { boardPaletteFor, chromePaletteFor, inkPaletteFor, normalizeHex } from '../theme/themes.js';
import { paintUserColours, themeTokens } from '../theme/token-paint.js';
import { formatCombo, platformIsMac } from '../shortcut/shortcut-combo.js';
import { notify } from '../interaction/input.js';
import * as model from '../model/model.js';
import { recordFault } from '../app/registry.js';

export const MENU_OWNER = 'board-menu';
export const DUPLICATE_OFFSET = 32;
export const CUSTOM_FALLBACK = '#808080';
const BOARD_TOKENS = ['--canvas-bg', '--card-bg', '--card-line', '--edge-stroke'];
const SURFACE_TOKENS = ['--surface-base', '--surface-raised', '--surface-sunken', '--surface-inset'];
const INK_TOKENS = ['--text-primary', '--text-secondary', '--text-muted'];
// Seams filled by the panels that own them.
export const menuSeams = { autoColourSubtree: null, openColourFlyout: null, mediaRows: null };

const SEP = Object.freeze({ separator: true });
const has = (doc, id) => typeof id === 'string' && Object.hasOwn(doc?.nodes ?? {}, id);
const undoKey = () => formatCombo('Ctrl/Cmd+Z', platformIsMac());
const askText = (request) => import('./menu-dialog.js').then((d) => d.dialog.text(request));

/** The card's text on one line, "Untitled" when empty, 19 characters and "…" past 20. */
export function cardLabel(node) {
  const t = String(node?.text ?? '')
    .replace(/\s+/g, ' ')
    .trim();
  if (!t) return 'Untitled';
  return t.length > 20 ? `${t.slice(0, 19)}…` : t;
}

/** The display form of a card id: "N" and the id without its leading "n", cut at 8. */
export function formatKey(id) {
  const bare = String(id ?? '').replace(/^n/, '');
  const key = `N${bare}`;
  return key.length > 8 ? `${key.slice(0, 8)}....` : key;
}

/** Items to toolkit options with positional ids; the actions are gathered in `runs`. */
export function toOptions(items, runs, prefix = '') {
  const out = [];
  let sepNext = false;
  let i = 0;
  for (const item of items) {
    if (item == null) continue;
    if (item.separator) {
      sepNext = out.length > 0;
      continue;
    }
    const id = `${prefix}r${i++}`;
    const option = {
      id,
      label: item.label,
      hint: item.hint ?? '',
      swatch: item.swatch ?? '',
      disabled: item.disabled === true,
      danger: item.danger === true,
      selected: item.checked === true,
      separatorBefore: sepNext,
    };
    sepNext = false;
    if (item.children) option.submenu = toOptions(item.children, runs, `${id}.`);
    else if (item.run) runs.set(id, item.run);
    out.push(option);
  }
  return out;
}

export function mountMenus({ store, renderer, hostEl }) {
  const page = hostEl.ownerDocument;
  const body = page.body;
  let open = null;
  let preview = null;
  let painted = { board: undefined, theme: undefined, ui: undefined, ink: undefined };

  // The cards a new child lands among are read first, so it lands clear of them at the sizes
  // they are drawn at.
  const seats = seatSourcesOf(renderer);

  function close() {
    open?.destroy?.();
    open = null;
  }

  function show(items, point) {
    close();
    const runs = new Map();
    const options = toOptions(items, runs);
    open = openFlyout({
      ownerKey: MENU_OWNER,
      className: MENU_OWNER,
      items: options,
      at: point,
      doc: page,
      onPick: (id) => {
        const run = runs.get(id);
        close();
        if (run)
          Promise.resolve()
            .then(run)
            .catch((error) => recordFault('menu.board', error, { line: 'board menu:' }));
      },
      onClose: () => {
        open = null;
      },
    });
  }

  // ------------------------------------------------------------ selection command rows
  function commandRows(ids, point) {
    const doc = store.doc;
    const row = (cmdId) => {
      const cmd = defaultRegistry.get(cmdId);
      if (!cmd) return null;
      if (cmd.availability(doc.nodes, ids, doc)?.state !== 'enabled') return null;
      const ctx = (choice) => ({ renderer, choice, point });
      const label = cmd.label(1, null, { nodes: 1, shapes: 0 });
      const sub = typeof cmd.submenu === 'function' ? cmd.submenu(doc.nodes, ids, doc) : null;
      if (sub) {
        return {
          label,
          children: sub
            .map((r) => ({
              label: r.label ?? r.id,
              hint: r.hint,
              swatch: r.swatch,
              disabled: r.disabled,
              danger: r.danger,
              separatorBefore: r.separatorBefore,
              run: () => cmd.run(store, ids, { pressed: null }, ctx(r.id)),
            }))
            .flatMap((r) => (r.separatorBefore ? [SEP, r] : [r])),
        };
      }
      return { label, danger: cmd.danger, run: () => cmd.run(store, ids, { pressed: null }, ctx(undefined)) };
    };
    const out = [];
    for (const section of [
      ['colors.palette', 'colors.child_lines', 'view.highlight'],
      ['style.pin', 'view.focus', 'companions.give_each'],
      ['edit.attach_file', 'edit.add_link'],
    ]) {
      const rows = section.map(row).filter(Boolean);
      if (rows.length) out.push(SEP, ...rows);
    }
    return out;
  }

  function runCommand(id, ids, point) {
    const cmd = defaultRegistry.get(id);
    if (!cmd) return notify(`No command "${id}" is registered.`, 'bad');
    return cmd.run(store, ids, { pressed: null }, { renderer, point });
  }

  // ------------------------------------------------------------ card menu
  // Where a new child of `type` goes under `parentId`: its spawn seat, else the parent's place.
  function childSeat(parentId, type) {
    const doc = store.doc;
    renderer.measureAhead?.(visibleSubtreeIds(doc, parentId));
    return (
      spawnSeat(doc, parentId, 'child', { ...seats, type }) ?? {
        x: doc.nodes[parentId].x,
        y: doc.nodes[parentId].y,
      }
    );
  }

  // The media rows, when the media module has filled its seam.
  function mediaRows(parentId, seat) {
    if (typeof menuSeams.mediaRows !== 'function') return [];
    return menuSeams.mediaRows({ store, parentId, seat, ask: askText });
  }

  function addTyped(parentId, type) {
    const doc = store.doc;
    if (!has(doc, parentId)) return;
    const seat = childSeat(parentId, type);
    let id = null;
    store.mutate(`add ${type}`, (d) => {
      if (!has(d, parentId)) return;
      id = model.makeNode(d, { type, text: '', parentId, x: seat.x, y: seat.y }).id;
    });
    if (!id) return;
    store.setSelection([id]);
    store.emit('begin-rename', { id });
  }

  function duplicate(id) {
    store.mutate('duplicate', (d) => {
      if (!has(d, id)) return;
      const copies = new Map();
      for (const src of model.subtreeIds(d, id)) {
        const n = d.nodes[src];
        const parentId = src === id ? (n.parentId ?? null) : (copies.get(n.parentId) ?? null);
        const top = src === id;
        // The payload goes through its cleaner, so copy and source share no markup or notes.
        const copy = model.makeNode(d, {
          type: n.type,
          text: n.text,
          parentId: parentId && has(d, parentId) ? parentId : null,
          x: (n.x ?? 0) + (top ? DUPLICATE_OFFSET : 0),
          y: (n.y ?? 0) + (top ? DUPLICATE_OFFSET : 0),
          payload: n.payload ? JSON.parse(JSON.stringify(n.payload)) : undefined,
        });
        if (n.collapsed === true) copy.collapsed = true;
        copies.set(src, copy.id);
      }
    });
  }

  function arrange(id, mode) {
    renderer.measureAhead?.();
    store.mutate(`arrange:${mode}`, (d) => {
      if (!has(d, id)) return;
      d.settings.layoutMode = mode;
      applyLayout(d, id, mode, (k) => renderer.measure(k));
    });
  }

  function cardMenu(id, point) {
    const doc = store.doc;
    const n = doc.nodes[id];
    const kids = Array.isArray(n.kids) ? n.kids.filter((k) => has(doc, k)) : [];
    const below = model.subtreeIds(doc, id).length - 1;
    const slice = model.sliceCount(doc, id);
    const branch = below + 1;
    return [
      kids.length
        ? {
            label: `${n.collapsed === true ? 'Expand' : 'Collapse'} ${below}`,
            run: () => applyCollapse(store, [id], 'toggle'),
          }
        : null,
      { label: 'Duplicate', run: () => duplicate(id) },
      {
        label: 'Add child of Type',
        children: [
          { label: 'Concept', run: () => addTyped(id, 'concept') },
          { label: 'Comment', run: () => addTyped(id, 'comment') },
          ...(typeof menuSeams.mediaRows === 'function'
            ? [SEP, ...mediaRows(id, (type) => (has(store.doc, id) ? childSeat(id, type) : null))]
            : []),
        ],
      },
      SEP,
      slice > 0
        ? {
            label: slice === 1 ? 'Slice node — 1 card becomes a root' : `Slice node — ${slice} cards become roots`,
            run: () => applySlice(store, [id], { model, notify }),
          }
        : null,
      kids.length && typeof menuSeams.autoColourSubtree === 'function'
        ? { label: `Auto colour ${below}`, run: () => menuSeams.autoColourSubtree(store, id) }
        : null,
      kids.length
        ? {
            label: 'Arrange',
            children: LAYOUT_MODES.map((m) => ({ label: MODE_LABELS[m], run: () => arrange(id, m) })),
          }
        : null,
      ...commandRows([id], point),
      SEP,
      {
        label: kids.length ? `Delete branch (${branch})` : 'Delete',
        danger: true,
        run: () => runCommand('edit.delete', [id], point),
      },
    ];
  }

  // ------------------------------------------------------------ several cards
  function align(ids, axis) {
    store.mutate(axis === 'x' ? 'align x' : 'align y', (d) => {
      const live = ids.filter((i) => has(d, i));
      if (live.length < 2) return;
      const least = Math.min(...live.map((i) => d.nodes[i][axis] ?? 0));
      const at = model.nowIso();
      for (const i of live) {
        d.nodes[i][axis] = least;
        d.nodes[i].updatedAt = at;
      }
    });
  }

  function multiMenu(ids, point) {
    const doc = store.doc;
    const sliceable = ids.filter((i) => model.sliceCount(doc, i) > 0);
    const becomes = sliceable.reduce((sum, i) => sum + model.sliceCount(doc, i), 0);
    return [
      { label: `${ids.length} nodes selected`, disabled: true },
      SEP,
      { label: 'Collapse all', run: () => applyCollapse(store, ids, true) },
      { label: 'Expand all', run: () => applyCollapse(store, ids, false) },
      SEP,
      { label: 'Align left', run: () => align(ids, 'x') },
      { label: 'Align top', run: () => align(ids, 'y') },
      SEP,
      sliceable.length
        ? {
            label: `Slice ${sliceable.length} ${sliceable.length === 1 ? 'node' : 'nodes'} — ${becomes === 1 ? '1 card becomes a root' : `${becomes} cards become roots`}`,
            run: () => applySlice(store, ids, { model, notify }),
          }
        : null,
      { label: `Delete ${ids.length} nodes`, danger: true, run: () => runCommand('edit.delete', ids, point) },
    ];
  }

  // ------------------------------------------------------------ move under a card
  async function reparentUnder(ids, target, orphan) {
    const legalNow = () =>
      ids.filter((i) => has(store.doc, i) && has(store.doc, target) && model.canReparent(store.doc, i, target));
    let movers = legalNow();
    const refused = ids.length - movers.length;
    if (!movers.length)
      return notify(model.reparentRefusal(store.doc, ids[0], target) || 'Those cards cannot go there.', 'bad');
    const linked = movers.filter((i) => model.companionsOf(store.doc, target).includes(i));
    if (linked.length) {
      const one = linked.length === 1;
      const ok = await new Promise((resolve) => {
        if (!store.hasListener('confirm-request')) return resolve(false);
        store.emit('confirm-request', {
          title: one ? 'Remove the companion link?' : 'Remove the companion links?',
          body: `${one ? formatKey(linked[0]) : `${linked.length} of the cards you are moving`} ${one ? 'is a companion' : 'are companions'} of ${formatKey(target)}. A card cannot be both a child of another card and its companion, so the companion ${one ? 'link' : 'links'} will be removed as part of this move. Undo takes back both.`,
          okLabel: 'Move and unlink',
          resolve,
        });
      });
      if (!ok) return;
      movers = legalNow();
      if (!movers.length) return notify('Move cancelled: those cards are no longer where they were.', 'bad');
    }
    let moved = 0;
    store.mutate(orphan ? 'reparent and orphan' : 'reparent', (d) => {
      if (!has(d, target)) return;
      for (const i of movers) model.unlinkCompanion(d, i, target);
      for (const i of movers) {
        if (!has(d, i)) continue;
        if (orphan) model.sliceNode(d, i);
        if (model.reparent(d, i, target)) moved += 1;
      }
    });
    if (!moved) return;
    const lead = moved === 1 ? '1 card is' : `${moved} cards are`;
    const tail = orphan ? ' — their children stayed behind as roots.' : ' — their branches came along.';
    notify(
      `${lead} under "${cardLabel(store.doc.nodes[target])}" now${tail}${refused ? ` ${refused} could not move.` : ''} ${undoKey()} puts it back.`,
      'ok',
    );
  }

  function reparentMenu(ids, target) {
    const cards = ids.length === 1 ? '1 card' : `${ids.length} cards`;
    const key = formatKey(target);
    return [
      { label: `Reparent with descendants — ${cards} under ${key}`, run: () => reparentUnder(ids, target, false) },
      {
        label: `Reparent and orphan — ${cards} under ${key}, kids become roots`,
        run: () => reparentUnder(ids, target, true),
      },
    ];
  }

  // ------------------------------------------------------------ lines
  function lineColour(key, value) {
    store.mutate('line colour', (d) => {
      const line = resolveEdgeKey(d, key, (i) => isNodeVisible(d, i));
      if (!line) return;
      if (line.type === COMPANION_EDGE) setCompanionColor(d, line.aId, line.bId, value);
      else model.setField(d, line.childId, 'edgeColor', value);
    });
  }

  function lineMenu(line, point) {
    const doc = store.doc;
    const worn =
      line.type === COMPANION_EDGE
        ? companionColorOf(doc, line.aId, line.bId)
        : (doc.nodes[line.childId].edgeColor ?? null);
    const hex = typeof worn === 'string' && worn.startsWith('#') ? worn : null;
    const custom = async () => {
      if (typeof menuSeams.openColourFlyout !== 'function') return notify(NO_COLOUR_FLYOUT, 'bad');
      const picked = await menuSeams.openColourFlyout({
        title: 'Line colour',
        value: hex ?? CUSTOM_FALLBACK,
        point,
        onPreview: (c) => renderer.applyTintPreview?.({ edges: new Map([[line.key, c]]) }),
      });
      renderer.applyTintPreview?.(null);
      const norm = normalizeHex(picked);
      if (norm) lineColour(line.key, norm);
    };
    const title =
      line.type === COMPANION_EDGE
        ? `Companion: ${cardLabel(doc.nodes[line.aId])} ⇄ ${cardLabel(doc.nodes[line.bId])}`
        : `Line: ${cardLabel(doc.nodes[line.parentId])} → ${cardLabel(doc.nodes[line.childId])}`;
    const cut =
      line.type === COMPANION_EDGE
        ? {
            label: `Sever — ${formatKey(line.aId)} and ${formatKey(line.bId)} stop being companions`,
            danger: true,
            run: () => sever(line),
          }
        : { label: `Detach — ${formatKey(line.childId)} becomes a root`, danger: true, run: () => detachLine(line) };
    return [
      { label: title, disabled: true },
      SEP,
      {
        label: 'Colour',
        children: [
          ...NODE_COLOURS.map((c) => ({
            label: c.label,
            hint: worn === c.token ? 'current' : '',
            swatch: swatchOf(c.token),
            run: () => lineColour(line.key, c.token),
          })),
          SEP,
          { label: 'Custom…', hint: hex ?? '', swatch: swatchOf(hex), run: custom },
          SEP,
          { label: 'Default colour', hint: worn == null ? 'current' : '', run: () => lineColour(line.key, null) },
        ],
      },
      SEP,
      cut,
    ];
  }

  function detachLine(line) {
    let moved = false;
    const names = {
      child: cardLabel(store.doc.nodes[line.childId]),
      parent: cardLabel(store.doc.nodes[line.parentId]),
    };
    store.mutate('detach line', (d) => {
      if (!resolveEdgeKey(d, line.key, (i) => isNodeVisible(d, i))) return;
      moved = model.makeRoot(d, line.childId);
    });
    if (moved)
      notify(
        `"${names.child}" is a root now — the line to "${names.parent}" is gone. ${undoKey()} puts it back.`,
        'ok',
      );
  }

  function sever(line) {
    let removed = false;
    const names = [cardLabel(store.doc.nodes[line.aId]), cardLabel(store.doc.nodes[line.bId])];
    store.mutate('sever companion line', (d) => {
      if (!resolveEdgeKey(d, line.key, (i) => isNodeVisible(d, i))) return;
      removed = model.unlinkCompanion(d, line.aId, line.bId);
    });
    if (removed)
      notify(
        `"${names[0]}" and "${names[1]}" are no longer companions — both keep their parents. ${undoKey()} puts it back.`,
        'ok',
      );
  }

  // ------------------------------------------------------------ empty board
  function setBackground(value) {
    store.mutate('board background', (d) => {
      if (value) d.settings.boardBackground = value;
      else delete d.settings.boardBackground;
    });
  }

  function backgroundMenu(point) {
    const world = renderer.worldFromScreen(point);
    const stored = normalizeHex(store.doc.settings?.boardBackground);
    const addHere = () => {
      let id = null;
      store.mutate('add node', (d) => {
        id = model.makeNode(d, { type: 'concept', text: '', x: Math.round(world.x), y: Math.round(world.y) }).id;
      });
      store.setSelection([id]);
      store.emit('begin-rename', { id });
    };
    const pickBackground = async () => {
      if (typeof menuSeams.openColourFlyout !== 'function') return notify(NO_COLOUR_FLYOUT, 'bad');
      const canvas = normalizeHex(themeTokens(['--canvas-bg'])['--canvas-bg']);
      const picked = await menuSeams.openColourFlyout({
        title: 'Board background',
        value: stored ?? canvas ?? CUSTOM_FALLBACK,
        point,
        onPreview: (c) => paintBoard(c),
      });
      paintBoard();
      const norm = normalizeHex(picked);
      if (norm) setBackground(norm);
    };
    return [
      { label: 'Add node here', run: addHere },
      typeof menuSeams.mediaRows === 'function'
        ? {
            label: 'Add media here',
            children: mediaRows(null, () => ({ x: Math.round(world.x), y: Math.round(world.y) })),
          }
        : null,
      SEP,
      { label: 'Fit to content', hint: '0', run: () => renderer.fit() },
      { label: 'Zoom in', hint: '+', run: () => renderer.zoomBy(1.2) },
      { label: 'Zoom out', hint: '-', run: () => renderer.zoomBy(1 / 1.2) },
      SEP,
      { label: 'Select all', run: () => store.setSelection(Object.keys(store.doc.nodes)) },
      SEP,
      { label: 'Background colour…', hint: stored ?? '', run: pickBackground },
      stored ? { label: 'Reset background', run: () => setBackground(null) } : null,
    ];
  }

  // ------------------------------------------------------------ choosing
  function onContextMenu(event) {
    event.preventDefault();
    const point = { x: event.clientX, y: event.clientY };
    const doc = store.doc;
    const cardEl = event.target?.closest?.('.node[data-id]');
    const id = cardEl?.getAttribute('data-id');
    const picked = [...store.selection].filter((i) => has(doc, i));
    if (has(doc, id) && picked.includes(id) && picked.length > 1) return show(multiMenu(picked, point), point);
    // A right click on a card picks that card and opens its own menu, as everywhere else; the
    // cards picked before it can still be moved under it from the rows at the menu's foot.
    if (has(doc, id)) {
      const movable = picked.length > 0 && !picked.includes(id) ? [SEP, ...reparentMenu(picked, id)] : [];
      store.setSelection([id]);
      return show([...cardMenu(id, point), ...movable], point);
    }
    const key = renderer.edgeAt?.(point);
    const line = key ? resolveEdgeKey(doc, key, (i) => isNodeVisible(doc, i)) : null;
    if (line) return show(lineMenu(line, point), point);
    return show(backgroundMenu(point), point);
  }

  // ------------------------------------------------------------ painting colours
  function themeOf() {
    return [...body.classList].find((c) => c.startsWith('theme-')) ?? '';
  }
  function paintBoard(previewColour) {
    const colour = normalizeHex(previewColour ?? store.doc.settings?.boardBackground);
    const theme = themeOf();
    if (painted.board === colour && painted.theme === theme && previewColour === undefined) return;
    painted = { ...painted, board: colour, theme };
    paintUserColours('board', colour ? boardPaletteFor(colour, themeTokens(BOARD_TOKENS)) : null);
  }
  function paintChrome() {
    const ui = preview && Object.hasOwn(preview, 'ui') ? preview.ui : store.doc.settings?.uiColour;
    const ink = preview && Object.hasOwn(preview, 'ink') ? preview.ink : store.doc.settings?.inkColour;
    const theme = themeOf();
    if (painted.ui === ui && painted.ink === ink && painted.chromeTheme === theme) return;
    painted = { ...painted, ui, ink, chromeTheme: theme };
    paintUserColours('chrome', ui ? chromePaletteFor(ui, themeTokens(SURFACE_TOKENS)) : null);
    paintUserColours('ink', ink ? inkPaletteFor(ink, themeTokens(INK_TOKENS)) : null);
  }

  paintBoard();
  paintChrome();
  hostEl.addEventListener('contextmenu', onContextMenu);
  const offs = [
    store.on('change', () => {
      paintBoard();
      paintChrome();
      close();
    }),
    store.on('chrome-preview', (p) => {
      preview = p && typeof p === 'object' ? p : null;
      paintChrome();
    }),
  ];
  const watch = new MutationObserver(() => {
    paintBoard();
    paintChrome();
  });
  watch.observe(body, { attributes: true, attributeFilter: ['class'] });
  return function unmount() {
    close();
    releaseOwner(MENU_OWNER);
    hostEl.removeEventListener('contextmenu', onContextMenu);
    for (const off of offs) off();
    watch.disconnect();
  };
}
