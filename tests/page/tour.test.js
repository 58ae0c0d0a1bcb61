// The quick intro's pure pieces: the spotlight hole, the arrow, the card's place, the step
// table, the settings it puts back, and the step sound's level.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  holeOfBoxes,
  arrowLine,
  placeCard,
  HOLE_PAD,
  HOLE_MIN,
  CARD_GAP,
  ARROW_GAP,
  ARROW_LENGTH,
  HEAD_LENGTH,
  HEAD_WIDTH,
} from '../../dist-app/src/tour/spot-geometry.js';
import {
  QUICK_STEPS,
  createSettingsLedger,
  introHidden,
  hideIntro,
  QUICK_INTRO_KEY,
} from '../../dist-app/src/tour/quick-intro.js';
import {
  readTourSound,
  setTourSound,
  onTourSound,
  createTourSound,
  cleanTourSound,
  TOUR_SOUND_KEY,
  DEFAULT_TOUR_SOUND,
} from '../../dist-app/src/tour/tour-sound.js';

const VIEW = { w: 1200, h: 800 };

test('holeFor: the union grown by 8, at least 30 each way; none for nothing or a place over 55 % both ways', () => {
  assert.equal(holeOfBoxes([], VIEW), null);
  assert.deepEqual(
    holeOfBoxes(
      [
        { x: 100, y: 100, w: 50, h: 20 },
        { x: 200, y: 90, w: 10, h: 10 },
      ],
      VIEW,
    ),
    {
      x: 100 - HOLE_PAD,
      y: 90 - HOLE_PAD,
      w: 110 + 2 * HOLE_PAD,
      h: 30 + 2 * HOLE_PAD,
    },
  );
  assert.deepEqual(holeOfBoxes([{ x: 50, y: 50, w: 4, h: 2 }], VIEW), {
    x: 50 - 13,
    y: 51 - 15,
    w: HOLE_MIN,
    h: HOLE_MIN,
  });
  assert.equal(holeOfBoxes([{ x: 0, y: 0, w: 700, h: 450 }], VIEW), null, 'wider and taller than 55 %');
  assert.ok(holeOfBoxes([{ x: 0, y: 0, w: 1100, h: 100 }], VIEW), 'wide but not tall keeps its hole');
});

test('arrowLine: 26 long, ending 5 from the hole on the card side, with a 15 by 18 head at the hole end', () => {
  const hole = { x: 100, y: 100, w: 200, h: 60 };
  const table = [
    ['below', { x1: 200, y1: 160 + 31, x2: 200, y2: 165 }],
    ['above', { x1: 200, y1: 100 - 31, x2: 200, y2: 95 }],
    ['right', { x1: 300 + 31, y1: 130, x2: 305, y2: 130 }],
    ['left', { x1: 100 - 31, y1: 130, x2: 95, y2: 130 }],
  ];
  for (const [side, want] of table) {
    const a = arrowLine(hole, side);
    assert.deepEqual({ x1: a.x1, y1: a.y1, x2: a.x2, y2: a.y2 }, want, side);
    assert.equal(Math.hypot(a.x2 - a.x1, a.y2 - a.y1), ARROW_LENGTH);
    assert.deepEqual(a.head[0], [a.x2, a.y2]);
    const base = [(a.head[1][0] + a.head[2][0]) / 2, (a.head[1][1] + a.head[2][1]) / 2];
    assert.equal(Math.hypot(base[0] - a.x2, base[1] - a.y2), HEAD_LENGTH, side);
    assert.equal(Math.hypot(a.head[1][0] - a.head[2][0], a.head[1][1] - a.head[2][1]), HEAD_WIDTH, side);
  }
  assert.equal(CARD_GAP, ARROW_GAP + ARROW_LENGTH + HEAD_WIDTH);
});

test('placeCard: centred without a hole; below first; the least covered place; around the obstacles in the way', () => {
  const card = { w: 300, h: 100 };
  assert.deepEqual(placeCard(null, card, VIEW), { x: 450, y: 350, side: null, overlap: 0 });
  const hole = { x: 500, y: 100, w: 200, h: 40 };
  assert.deepEqual(placeCard(hole, card, VIEW), { x: 450, y: 140 + CARD_GAP, side: 'below', overlap: 0 });
  // Near the bottom edge the card cannot go below: above.
  const low = { x: 500, y: 700, w: 200, h: 40 };
  assert.equal(placeCard(low, card, VIEW).side, 'above');
  // A menu just below the hole: the card goes to a side that covers nothing.
  const menu = { x: 400, y: 150, w: 400, h: 300 };
  const placed = placeCard(hole, card, VIEW, CARD_GAP, [menu]);
  assert.equal(placed.overlap, 0);
  // Centred along the other axis, but held the gap away from the view's edges.
  const corner = placeCard({ x: 0, y: 0, w: 30, h: 30 }, card, VIEW);
  assert.deepEqual([corner.x, corner.y, corner.side], [CARD_GAP, 30 + CARD_GAP, 'below']);
  // Nowhere inside the view: centred.
  assert.equal(placeCard(hole, { w: 1300, h: 900 }, VIEW).side, null);
});

test('the twenty steps in order, with their places, demonstrations and words', () => {
  assert.deepEqual(
    QUICK_STEPS.map((s) => s.id),
    [
      'welcome',
      'a-card',
      'the-tree',
      'right-click',
      'the-pad',
      'insert',
      'grid',
      'line-shapes',
      'zen',
      'bar-left',
      'bar-count',
      'bar-name',
      'bar-panels',
      'node-browser',
      'inspector',
      'arrange',
      'history',
      'tray',
      'dock',
      'done',
    ],
  );
  assert.ok(Object.isFrozen(QUICK_STEPS) && QUICK_STEPS.every(Object.isFrozen));
  const byId = Object.fromEntries(QUICK_STEPS.map((s) => [s.id, s]));
  assert.equal(byId['a-card'].stage, 'select-first');
  assert.equal(byId['the-tree'].demo, 'temp-child');
  assert.equal(byId.grid.demo, 'settings');
  assert.equal(byId.zen.vanishes, true);
  assert.equal(byId.done.final, true);
  assert.equal(QUICK_STEPS.filter((s) => s.final).length, 1);
  assert.equal(byId.welcome.say, 'This is your board.');
  assert.equal(
    byId.done.sub,
    'Tick “Don’t show this again” or it opens with every board. The File menu has “Run intro again”.',
  );
  const keys = QUICK_STEPS.flatMap((s) => [s.at, s.demoAt, s.needs].flat()).join(' ');
  for (const k of [
    'menu-insert',
    'view-grid',
    'view-merge-lines',
    'view-companions',
    'view-ortho-cables',
    'zen',
    'identity',
    'menu-file',
    'menu-settings',
    'node-count',
    'checkpoint',
    'project-name',
    'panel-nodes',
    'panel-inspector',
    'panel-arrange',
    'panel-history',
    'tray-more',
    'search',
  ])
    assert.ok(keys.includes(`"${k}"`), k);
});

test('the tour puts back only the settings it changed that still hold its value, and never the id counters', () => {
  const ledger = createSettingsLedger();
  const start = { showGrid: false, gridSpacingX: 24, theme: 'signal', nextId: 4 };
  ledger.note(start, { ...start, showGrid: true, nextId: 5 });
  ledger.note({ ...start, showGrid: true }, { ...start, showGrid: true, gridSpacingX: 60, mergeChildLines: true });
  assert.deepEqual(ledger.keys().sort(), ['gridSpacingX', 'mergeChildLines', 'showGrid']);
  // Meanwhile someone else set the gap to 30 and changed the theme.
  const now = { showGrid: true, gridSpacingX: 30, theme: 'dusk', mergeChildLines: true, nextId: 7 };
  assert.equal(ledger.restore(now, ['showGrid', 'gridSpacingX']), 1);
  assert.deepEqual(now, { showGrid: false, gridSpacingX: 30, theme: 'dusk', mergeChildLines: true, nextId: 7 });
  assert.equal(ledger.restore(now), 1, 'a key added by the tour is removed');
  assert.deepEqual(now, { showGrid: false, gridSpacingX: 30, theme: 'dusk', nextId: 7 });
  assert.equal(ledger.restore(now), 0, 'each key goes back once');
});

let stored;
beforeEach(() => {
  stored = new Map();
  globalThis.localStorage = {
    getItem: (k) => (stored.has(k) ? stored.get(k) : null),
    setItem: (k, v) => stored.set(k, String(v)),
    removeItem: (k) => stored.delete(k),
  };
});
afterEach(() => {
  delete globalThis.localStorage;
});

test('the hidden flag: "true" hides, removed shows; a storage that throws reads as shown', () => {
  assert.equal(introHidden(), false);
  hideIntro(true);
  assert.equal(stored.get(QUICK_INTRO_KEY), 'true');
  assert.equal(introHidden(), true);
  hideIntro(false);
  assert.equal(stored.has(QUICK_INTRO_KEY), false);
  globalThis.localStorage = {
    getItem() {
      throw new Error('denied');
    },
    setItem() {
      throw new Error('denied');
    },
    removeItem() {
      throw new Error('denied');
    },
  };
  assert.equal(introHidden(), false);
  hideIntro(true);
});

test('tour sound: defaults, cleaning, a level unmutes, muting keeps the level, listeners hear changes only', () => {
  assert.deepEqual(readTourSound(), DEFAULT_TOUR_SOUND);
  for (const [raw, want] of [
    [null, DEFAULT_TOUR_SOUND],
    [[], DEFAULT_TOUR_SOUND],
    [
      { level: 'x', muted: 'yes' },
      { level: 55, muted: false },
    ],
    [
      { level: 140.4, muted: true },
      { level: 100, muted: true },
    ],
    [{ level: -3 }, { level: 0, muted: false }],
  ]) {
    assert.deepEqual(cleanTourSound(raw), want, JSON.stringify(raw));
  }
  stored.set(TOUR_SOUND_KEY, '{not json');
  assert.deepEqual(readTourSound(), DEFAULT_TOUR_SOUND);
  const heard = [];
  const off = onTourSound((s) => heard.push(s));
  onTourSound(() => {
    throw new Error('a broken listener');
  });
  setTourSound({ muted: true });
  setTourSound({ level: 30 });
  assert.deepEqual(readTourSound(), { level: 30, muted: false }, 'a level unmutes');
  setTourSound({ muted: true });
  assert.deepEqual(readTourSound(), { level: 30, muted: true }, 'muting keeps the level');
  setTourSound({ muted: true });
  assert.equal(heard.length, 3, 'an unchanged state is not announced');
  off();
});

test('tour sound: a cue outside the table, muted, at level 0, without audio; otherwise played at the level', async () => {
  const played = [];
  class Audio {
    constructor(src) {
      this.src = src;
    }
    play() {
      played.push([this.src, this.volume]);
      return Promise.reject(Object.assign(new Error('no gesture'), { name: 'NotAllowedError' }));
    }
  }
  const sound = createTourSound({ doc: { defaultView: { Audio } } });
  assert.equal(sound.play('fanfare'), undefined);
  setTourSound({ muted: true });
  assert.deepEqual(sound.play('intro'), { which: 'intro', played: false, why: 'the cue is muted' });
  setTourSound({ level: 0 });
  assert.equal(sound.play('intro').why, 'the cue is turned all the way down');
  setTourSound({ level: 40 });
  assert.equal(createTourSound({ doc: { defaultView: {} } }).play('intro').why, 'this build has no audio output');
  assert.deepEqual(sound.play('intro'), { which: 'intro', src: 'sound/intro-step.mp3', played: true, why: '' });
  assert.deepEqual(played, [['sound/intro-step.mp3', 0.4]]);
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(sound.blocked, 'NotAllowedError', 'a refused playback is remembered and does not throw');
});

// The demonstration card lands under its parent, as a child would, but never on a user's card.
test('the demonstration card takes the first seat clear of every card', async () => {
  const { demoSeat, DEMO_DROP } = await import('../../dist-app/src/tour/demo-seat.js');
  const parent = { x: 0, y: 0, w: 180, h: 44 };
  const size = { w: 180, h: 44 };
  const below = { x: 0, y: DEMO_DROP, w: 180, h: 44 };
  const cases = [
    ['an empty board', [], { x: 0, y: DEMO_DROP }],
    ['a card far away', [{ x: 2000, y: 2000, w: 180, h: 44 }], { x: 0, y: DEMO_DROP }],
    ['a card under the parent', [below], null],
    ['a row of cards under the parent', [-600, -300, 0, 300, 600].map((x) => ({ ...below, x, w: 280 })), null],
  ];
  const hit = (s, o) => s.x < o.x + o.w && o.x < s.x + size.w && s.y < o.y + o.h && o.y < s.y + size.h;
  for (const [what, others, want] of cases) {
    const seat = demoSeat({ parent, size, others });
    if (want) assert.deepEqual(seat, want, what);
    assert.equal(
      others.some((o) => hit(seat, o)),
      false,
      `${what}: the seat ${JSON.stringify(seat)} is on a card`,
    );
    assert.ok(seat.y >= DEMO_DROP, `${what}: below the parent`);
  }
});

test('in a 960 x 640 window the card below a card slides clear of the menu that card opened', () => {
  const hole = { x: 255, y: 155, w: 185, h: 260 };
  const menu = { x: 557, y: 175, w: 287, h: 341 };
  const at = placeCard(hole, { w: 440, h: 123 }, { w: 960, h: 640 }, CARD_GAP, [menu]);
  assert.equal(at.overlap, 0);
  assert.equal(at.side, 'below');
  assert.ok(at.x + 440 <= menu.x, `the card ends left of the menu (${at.x})`);
  assert.ok(at.x <= hole.x + hole.w / 2 && at.x + 440 >= hole.x + hole.w / 2, 'the arrow still meets the card');
});
