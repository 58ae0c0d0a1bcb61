// The empty board's menu (a card or media here, the view, select all, the background colour),
// and the painting of the board's background and the user's interface colours.
import { NO_COLOUR_FLYOUT } from '../../tray/tray-commands.js';
import { boardPaletteFor, chromePaletteFor, inkPaletteFor, normalizeHex } from '../../theme/themes.js';
import { paintUserColours, themeTokens } from '../../theme/token-paint.js';
import { notify } from '../../interaction/input.js';
import * as model from '../../model/model.js';
import { BOARD_TOKENS, CUSTOM_FALLBACK, INK_TOKENS, SEP, SURFACE_TOKENS, menuSeams } from './words.js';
import { mediaRows } from './card.js';

// ------------------------------------------------------------ painting colours
function themeOf(m) {
  return [...m.body.classList].find((c) => c.startsWith('theme-')) ?? '';
}

export function paintBoard(m, previewColour) {
  const colour = normalizeHex(previewColour ?? m.store.doc.settings?.boardBackground);
  const theme = themeOf(m);
  if (m.painted.board === colour && m.painted.theme === theme && previewColour === undefined) return;
  m.painted = { ...m.painted, board: colour, theme };
  paintUserColours('board', colour ? boardPaletteFor(colour, themeTokens(BOARD_TOKENS)) : null);
}

export function paintChrome(m) {
  const { preview } = m;
  const ui = preview && Object.hasOwn(preview, 'ui') ? preview.ui : m.store.doc.settings?.uiColour;
  const ink = preview && Object.hasOwn(preview, 'ink') ? preview.ink : m.store.doc.settings?.inkColour;
  const theme = themeOf(m);
  if (m.painted.ui === ui && m.painted.ink === ink && m.painted.chromeTheme === theme) return;
  m.painted = { ...m.painted, ui, ink, chromeTheme: theme };
  paintUserColours('chrome', ui ? chromePaletteFor(ui, themeTokens(SURFACE_TOKENS)) : null);
  paintUserColours('ink', ink ? inkPaletteFor(ink, themeTokens(INK_TOKENS)) : null);
}

// ------------------------------------------------------------ empty board
function setBackground(m, value) {
  m.store.mutate('board background', (d) => {
    if (value) d.settings.boardBackground = value;
    else delete d.settings.boardBackground;
  });
}

function addHere(m, world) {
  const { store } = m;
  let id = null;
  store.mutate('add node', (d) => {
    id = model.makeNode(d, { type: 'concept', text: '', x: Math.round(world.x), y: Math.round(world.y) }).id;
  });
  store.setSelection([id]);
  store.emit('begin-rename', { id });
}

// The colour flyout for the board's background, previewed on the board as it moves.
async function pickBackground(m, stored, point) {
  if (typeof menuSeams.openColourFlyout !== 'function') return notify(NO_COLOUR_FLYOUT, 'bad');
  const canvas = normalizeHex(themeTokens(['--canvas-bg'])['--canvas-bg']);
  const picked = await menuSeams.openColourFlyout({
    title: 'Board background',
    value: stored ?? canvas ?? CUSTOM_FALLBACK,
    point,
    onPreview: (c) => paintBoard(m, c),
  });
  paintBoard(m);
  const norm = normalizeHex(picked);
  if (norm) setBackground(m, norm);
}

export function backgroundMenu(m, point) {
  const { store, renderer } = m;
  const world = renderer.worldFromScreen(point);
  const stored = normalizeHex(store.doc.settings?.boardBackground);
  return [
    { label: 'Add node here', run: () => addHere(m, world) },
    typeof menuSeams.mediaRows === 'function'
      ? {
          label: 'Add media here',
          children: mediaRows(m, null, () => ({ x: Math.round(world.x), y: Math.round(world.y) })),
        }
      : null,
    SEP,
    { label: 'Fit to content', hint: '0', run: () => renderer.fit() },
    { label: 'Zoom in', hint: '+', run: () => renderer.zoomBy(1.2) },
    { label: 'Zoom out', hint: '-', run: () => renderer.zoomBy(1 / 1.2) },
    SEP,
    { label: 'Select all', run: () => store.setSelection(Object.keys(store.doc.nodes)) },
    SEP,
    { label: 'Background colour…', hint: stored ?? '', run: () => pickBackground(m, stored, point) },
    stored ? { label: 'Reset background', run: () => setBackground(m, null) } : null,
  ];
}
