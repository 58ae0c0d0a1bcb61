// The tour's table: its twenty steps in order (where each points, what it says, how it stages,
// which demonstration it acts out), their timings, and the labels of the tour's own changes.
//
// It is long because it is a table: each step's words sit beside its place and its demonstration.

export const QUICK_INTRO_KEY = 'vantrel.intro.hidden';
export const TIMING = Object.freeze({
  swap: 130,
  glide: 460,
  place: 340,
  placeAfterMenu: 1600,
  demoHold: 1100,
  tempBackstop: 9000,
  shapesGap: 820,
  knobWait: 460 + 520,
  menuOpenWait: 460,
  panelChecks: 25,
  panelCheckEvery: 60,
  settleFirst: 50,
  settleEvery: 80,
  settleChecks: 12,
});
export const SWAP_MS = TIMING.swap;
export const GLIDE_MS = TIMING.glide;
export const DEMO_HOLD_MS = TIMING.demoHold;
export const TEMP_BACKSTOP_MS = TIMING.tempBackstop;

export const key = (k) => `[data-chrome-key="${k}"]`;
const SELECTED = '.board-world .node.selected';
const TEMP = '.board-world .node[data-quick-intro-temp]';
export const SEED_TEXT = 'New idea';
export const TEMP_TEXT = 'A new card';
export const TEMP_LINE = '#f0a53a';
export const CARD_LABEL = 'tutorial card';
export const CARD_REMOVED_LABEL = 'tutorial card removed';
export const SETTINGS_RESTORED_LABEL = 'tutorial settings restored';
export const GRID_RESTORED_LABEL = 'tutorial grid restored';

const step = (id, at, say, sub, rest = {}) => Object.freeze({ id, at, say, sub, ...rest });

export const QUICK_STEPS = Object.freeze([
  step('welcome', null, 'This is your board.', 'Your work lives here — cards, and the lines that join them.', {
    camera: 'fit',
  }),
  step('a-card', SELECTED, 'A card.', 'Click one to pick it up. Tab makes a child, Enter makes a sibling.', {
    camera: 'card',
    stage: 'select-first',
  }),
  step(
    'the-tree',
    [SELECTED, TEMP],
    'Cards hang from lines.',
    'A new card appears, joined by a line. You can recolour that line, or cut it.',
    { camera: 'card', demo: 'temp-child' },
  ),
  step(
    'right-click',
    SELECTED,
    'Right-click anything.',
    'A card, a line, the empty board, a button. Right clicks hold most settings for any given object or UI element, if it has any.',
    { camera: 'card', demo: 'menu' },
  ),
  step('the-pad', '.toolpad', 'The pad.', 'Six buttons at the top left. They decide how the board is drawn.', {
    camera: 'fit',
  }),
  step('insert', key('menu-insert'), 'Insert.', 'Shapes and images, dropped onto the board beside your cards.', {
    demo: 'menu',
  }),
  step(
    'grid',
    key('view-grid'),
    'The grid.',
    'Click to draw it. Right-click the same button for spacing, colour and snapping.',
    { demo: 'settings' },
  ),
  step(
    'line-shapes',
    [key('view-merge-lines'), key('view-companions'), key('view-ortho-cables')],
    'The shape of the lines.',
    'Three ways to draw them: merged at the parent, companion wires shown, or squared off at right angles.',
    { demo: 'shapes' },
  ),
  step('zen', key('zen'), 'Hide all of it.', 'The interface goes and the board stays. Escape brings it back.', {
    demo: 'zen',
    vanishes: true,
  }),
  step(
    'bar-left',
    [key('identity'), key('menu-file'), key('menu-settings')],
    'File, and Settings.',
    'New boards, opening and saving, and every preference this app has.',
    { demo: 'menu', demoAt: key('menu-file') },
  ),
  step(
    'bar-count',
    [key('node-count'), key('checkpoint')],
    'The card count, and a checkpoint.',
    'The camera saves this moment, so you can come back to it later.',
  ),
  step(
    'bar-name',
    key('project-name'),
    'The board you have open.',
    'Each board is its own file. Click the name to rename it.',
  ),
  step(
    'bar-panels',
    [key('panel-nodes'), key('panel-inspector'), key('panel-arrange'), key('panel-history')],
    'The panel switches.',
    'Four views of the same board. The next four steps show each one.',
  ),
  step(
    'node-browser',
    '#workspaceDrawer',
    'The Node browser.',
    'Every card on the board in one indented list — including the ones folded out of sight.',
    { needs: key('panel-nodes') },
  ),
  step(
    'inspector',
    'aside.inspector',
    'The Inspector.',
    'What the selected card is carrying: its writing, dates, tags and memories.',
    { stage: 'select-first', needs: key('panel-inspector'), demo: 'section' },
  ),
  step(
    'arrange',
    '.arrange-panel, #arrangePanel',
    'Arrange.',
    'Lays the board out for you — pick a shape, set the spacing, then press Go. Pinned cards stay where you put them.',
    { needs: key('panel-arrange') },
  ),
  step(
    'history',
    '[data-util-panel="history"]',
    'History.',
    'Every change you have made, and a way back to any one of them.',
    { needs: key('panel-history') },
  ),
  step(
    'tray',
    '.tray',
    'The tray.',
    'It appears when something is selected, and every button on it acts on that selection.',
    { stage: 'select-first', demo: 'menu', demoAt: key('tray-more') },
  ),
  step('dock', '.dock', 'The dock.', 'Search, the assistant, undo and redo, fit to content, and the radar.', {
    demo: 'menu',
    demoAt: key('search'),
  }),
  step(
    'done',
    null,
    'That is the whole interface.',
    'Tick “Don’t show this again” or it opens with every board. The File menu has “Run intro again”.',
    { camera: 'fit', final: true },
  ),
]);

export const OPENS_SURFACE = new Set(['menu', 'settings']);
export const GRID_SETTING_KEYS = Object.freeze([
  'showGrid',
  'gridSpacingX',
  'gridSpacingY',
  'gridLinkAxes',
  'gridShowVertical',
  'gridShowHorizontal',
  'gridThickness',
  'gridColour',
  'gridOpacity',
  'gridMajorEvery',
  'gridMinPx',
  'gridZoomFade',
  'gridDrivesSnap',
]);
