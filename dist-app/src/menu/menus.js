// The board's right-click menus (card, several cards, move under a card, line, empty board)
// and the painting of the board's background and the user's interface colours. Every entry
// that changes the board is one mutation that checks again, inside it, that its cards exist.
//
// The menus are one record (the store, the renderer, the open flyout, the colours painted) read
// by the named functions in board/: card and several cards, moving under a card, lines, the
// empty board and the colours.
import { openFlyout, releaseOwner } from './menu-foundation.js';
import { resolveEdgeKey } from '../interaction/selection-edges.js';
import { isNodeVisible } from '../interaction/selection.js';
import { seatSourcesOf } from '../layout/spawn-seat.js';
import { recordFault } from '../app/registry.js';
import { MENU_OWNER, SEP, has, toOptions } from './board/words.js';
import { cardMenu, multiMenu } from './board/card.js';
import { reparentMenu } from './board/move.js';
import { lineMenu } from './board/line.js';
import { backgroundMenu, paintBoard, paintChrome } from './board/background.js';

export {
  MENU_OWNER,
  DUPLICATE_OFFSET,
  CUSTOM_FALLBACK,
  menuSeams,
  cardLabel,
  formatKey,
  toOptions,
} from './board/words.js';

function close(m) {
  m.open?.destroy?.();
  m.open = null;
}

function show(m, items, point) {
  close(m);
  const runs = new Map();
  const options = toOptions(items, runs);
  m.open = openFlyout({
    ownerKey: MENU_OWNER,
    className: MENU_OWNER,
    items: options,
    at: point,
    doc: m.page,
    onPick: (id) => {
      const run = runs.get(id);
      close(m);
      if (run)
        Promise.resolve()
          .then(run)
          .catch((error) => recordFault('menu.board', error, { line: 'board menu:' }));
    },
    onClose: () => {
      m.open = null;
    },
  });
}

// ------------------------------------------------------------ choosing
function onContextMenu(m, event) {
  const { store, renderer } = m;
  event.preventDefault();
  const point = { x: event.clientX, y: event.clientY };
  const doc = store.doc;
  const cardEl = event.target?.closest?.('.node[data-id]');
  const id = cardEl?.getAttribute('data-id');
  const picked = [...store.selection].filter((i) => has(doc, i));
  if (has(doc, id) && picked.includes(id) && picked.length > 1) return show(m, multiMenu(m, picked, point), point);
  // A right click on a card picks that card and opens its own menu, as everywhere else; the
  // cards picked before it can still be moved under it from the rows at the menu's foot.
  if (has(doc, id)) {
    const movable = picked.length > 0 && !picked.includes(id) ? [SEP, ...reparentMenu(m, picked, id)] : [];
    store.setSelection([id]);
    return show(m, [...cardMenu(m, id, point), ...movable], point);
  }
  const key = renderer.edgeAt?.(point);
  const line = key ? resolveEdgeKey(doc, key, (i) => isNodeVisible(doc, i)) : null;
  if (line) return show(m, lineMenu(m, line, point), point);
  return show(m, backgroundMenu(m, point), point);
}

export function mountMenus({ store, renderer, hostEl }) {
  const page = hostEl.ownerDocument;
  const m = {
    store,
    renderer,
    page,
    body: page.body,
    open: null,
    preview: null,
    painted: { board: undefined, theme: undefined, ui: undefined, ink: undefined },
    // The cards a new child lands among are read first, so it lands clear of them at the sizes
    // they are drawn at.
    seats: seatSourcesOf(renderer),
  };
  const onMenu = (event) => onContextMenu(m, event);
  const paint = () => {
    paintBoard(m);
    paintChrome(m);
  };
  paint();
  hostEl.addEventListener('contextmenu', onMenu);
  const offs = [
    store.on('change', () => {
      paint();
      close(m);
    }),
    store.on('chrome-preview', (p) => {
      m.preview = p && typeof p === 'object' ? p : null;
      paintChrome(m);
    }),
  ];
  const watch = new MutationObserver(paint);
  watch.observe(m.body, { attributes: true, attributeFilter: ['class'] });
  return function unmount() {
    close(m);
    releaseOwner(MENU_OWNER);
    hostEl.removeEventListener('contextmenu', onMenu);
    for (const off of offs) off();
    watch.disconnect();
  };
}
