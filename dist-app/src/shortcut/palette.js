// The command palette: a centred box that finds a command by typing part of its name and runs
// it: layout modes, the view, undo and redo, adding and deleting cards, saving, a snapshot,
// every export and the search. It opens through the shortcut command "palette.open" and the
// bus event "palette-open". Its commands (palette-commands.js), its filter (palette-filter.js)
// and its box (palette-box.js) are handed the palette's state record made here.

import { offerOwnHandler } from './shortcuts.js';
import { requestConfirm } from '../history/snapshots.js';
import { paletteCommands } from './palette-commands.js';
import { close, open, run } from './palette-box.js';

export { PALETTE_OWNER } from './palette-box.js';
export { PALETTE_TEXTS, ZOOM_FACTOR } from './palette-commands.js';
export { dedupeCommands, filterCommands, scoreCommand } from './palette-filter.js';

async function saveByProjects(doc) {
  const { saveProjectSettled, UNTITLED } = await import('../storage/projects.js');
  const name =
    typeof doc?.settings?.name === 'string' && doc.settings.name.trim() ? doc.settings.name.trim() : UNTITLED;
  return saveProjectSettled(doc, name);
}

/**
 * Mounts the palette. `onLayout(mode)` runs the page's layout action; `commands` come first in
 * the list; `exporter` lists the export rows (`commands()`); `save(doc)` answers {ok, message}
 * once the board's write has landed or failed; `confirm(request)` asks before a large delete.
 */
export function mountPalette({
  store,
  renderer = null,
  onLayout = null,
  commands = [],
  exporter = null,
  save = saveByProjects,
  confirm = (request) => requestConfirm(store, request),
  doc = globalThis.document,
} = {}) {
  if (!store || typeof store.on !== 'function') throw new Error('mountPalette needs { store }.');
  const pl = {
    store,
    renderer,
    onLayout,
    commands,
    exporter,
    save,
    confirm,
    doc,
    win: doc.defaultView,
    say: (text, kind) => store.emit('notice', kind ? { text, kind } : { text }),
    box: null,
  };
  pl.list = paletteCommands(pl);
  pl.byId = new Map(pl.list.map((c) => [c.id, c]));

  const stop = store.on('palette-open', () => open(pl));
  const withdraw = offerOwnHandler('palette', 'palette.open', () => open(pl));

  return Object.freeze({
    open: () => open(pl),
    close: () => close(pl),
    toggle: () => (pl.box ? close(pl) : open(pl)),
    isOpen: () => pl.box !== null,
    element: () => pl.box?.surface ?? null,
    commands: () => pl.list.map(({ id, label, group }) => ({ id, label, group })),
    run: (id) => run(pl, id),
    destroy() {
      close(pl);
      stop();
      withdraw?.();
    },
  });
}
