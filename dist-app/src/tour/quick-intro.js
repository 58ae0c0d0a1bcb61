// The quick intro: a guided tour of the interface in twenty steps. Each step spotlights one place
// (a hole in a scrim, ringed and pointed at), shows a card of words beside it, moves the camera
// where it needs to, and may act out a small demonstration. Every demonstration is undone when
// its step ends; when the tour ends, the cards it made are gone and only the settings it changed
// (and that still hold the value it gave them) are put back, so a change made meanwhile by
// anyone else stays. The id counters keep the numbers the tour used up. None of the tour's
// changes is an undo step.
//
// It stays one module past the usual size because the steps are one table read in order, and each
// step's demonstration and its undoing sit beside its words and the tour that runs them.

import { demoSeat } from './demo-seat.js';
import { createSpotCard } from './spot-card.js';
import { holeFor, placeCard, obstaclesFor, CARD_GAP, unionOf } from './spot-geometry.js';
import { pageValue } from '../settings/page-value.js';
import { guard, recordFault } from '../app/registry.js';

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

const key = (k) => `[data-chrome-key="${k}"]`;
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

const OPENS_SURFACE = new Set(['menu', 'settings']);
const GRID_SETTING_KEYS = Object.freeze([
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
const ID_COUNTERS = new Set(['nextId', 'nextInsId']);

// "true" hides the intro; anything else, or a storage that cannot be read, shows it.
const hiddenFlag = pageValue(QUICK_INTRO_KEY, { text: true, clean: (raw) => raw === 'true' });

export function introHidden() {
  return hiddenFlag.read();
}

// Not stored: the intro starts again next time, which is the safe side.
export function hideIntro(hidden) {
  if (hidden) hiddenFlag.write('true');
  else hiddenFlag.remove();
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const easeInOut = (t) => (t < 0.5 ? 4 * t * t * t : 1 - (-2 * t + 2) ** 3 / 2);

// The settings the tour changed: per key, the value before the tour and the value it left. Only
// those still holding the tour's value go back, so a change made meanwhile by someone else stays.
export function createSettingsLedger() {
  const changed = new Map();
  return {
    // Notes what `before` and `after` (two copies of the settings) differ in.
    note(before, after) {
      const keys = new Set([...Object.keys(before ?? {}), ...Object.keys(after ?? {})]);
      for (const k of keys) {
        if (ID_COUNTERS.has(k) || same(before?.[k], after?.[k])) continue;
        const had = Object.hasOwn(before ?? {}, k);
        const first = changed.get(k);
        changed.set(k, {
          had: first ? first.had : had,
          was: first ? first.was : before?.[k],
          left: after?.[k],
          present: Object.hasOwn(after ?? {}, k),
        });
      }
    },
    // Puts back, into `settings`, the keys among `only` (all when none) that still hold the
    // tour's value; answers how many it put back.
    restore(settings, only = null) {
      let n = 0;
      for (const [k, rec] of changed) {
        if (only && !only.includes(k)) continue;
        const holds = rec.present
          ? Object.hasOwn(settings, k) && same(settings[k], rec.left)
          : !Object.hasOwn(settings, k);
        changed.delete(k);
        if (!holds) continue;
        if (rec.had) settings[k] = structuredClone(rec.was);
        else delete settings[k];
        n += 1;
      }
      return n;
    },
    keys: () => [...changed.keys()],
  };
}

/**
 * `store`, `renderer`, `model` (the board model module), `sound`; `timing` replaces the step
 * timings and `frame(fn)` the animation frame (tests).
 */
export function createQuickIntro({
  store,
  renderer,
  model,
  sound = null,
  doc = globalThis.document,
  timing = {},
  frame = null,
} = {}) {
  const T = { ...TIMING, ...timing };
  const idle = { start: () => false, stop() {}, next() {}, at: () => null, running: () => false };
  if (!doc || !store) return idle;
  const win = doc.defaultView;
  const nextFrame = frame ?? ((fn) => win.requestAnimationFrame(fn));
  let index = -1;
  let spot = null;
  let timers = new Set();
  let restores = [];
  let closes = [];
  let temp = null; // the demonstration card's id
  let seed = null;
  let rememberedSelection = null;
  let ledger = createSettingsLedger();
  let glide = 0; // bumps to end a glide in flight

  const later = (ms, fn) => {
    const t = setTimeout(() => {
      timers.delete(t);
      fn();
    }, ms);
    timers.add(t);
    return t;
  };
  const stopTimers = () => {
    for (const t of timers) clearTimeout(t);
    timers = new Set();
    glide += 1;
  };
  const settings = () => store.doc?.settings ?? {};
  const copySettings = () => structuredClone(settings());

  // Every change the tour makes is re-based, not recorded: its demonstrations are put back
  // when they end, so none of them is an undo step and Ctrl+Z after the tour takes back only
  // what the user did.
  const quietly = (act) => store.unrecorded(act);
  const change = (label, fn) => store.rebase(label, fn);

  // Runs `act` and notes which settings it changed: the tour's own changes.
  function tourAct(act) {
    const before = copySettings();
    try {
      quietly(act);
    } finally {
      ledger.note(before, copySettings());
    }
  }

  const q = (selector) => {
    try {
      return doc.querySelector(selector);
    } catch {
      return null;
    }
  };
  const visible = (selector) => Boolean(holeFor(selector, doc));
  const press = (selector) => {
    const el = q(selector);
    if (!el || el.disabled) return false;
    tourAct(() => el.click());
    return true;
  };
  // Escape goes where a key would: to the focused element (a panel's own field closes on it),
  // bubbling to the page's listeners (the menus close on it there).
  const escape = () =>
    (doc.activeElement ?? doc).dispatchEvent(
      new win.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }),
    );
  const selectCards = (ids, reason) => {
    store.emit('selection-source', { fromUser: false, reason: `quick-intro:${reason}` });
    store.setSelection(ids);
  };

  // ---------------------------------------------------------------- cards the tour makes

  function removeCard(id, label) {
    if (!id || !store.doc.nodes?.[id]) return;
    guard('quick-intro.remove-card', () => change(label, (d) => model.removeSubtree(d, id)), undefined, {
      level: 'warn',
      line: 'quick intro: a tutorial card could not be removed:',
    });
  }

  function removeTemp() {
    const id = temp;
    temp = null;
    removeCard(id, CARD_REMOVED_LABEL);
  }

  function makeTemp() {
    const parent = [...store.selection][0];
    const p = parent ? store.doc.nodes?.[parent] : null;
    if (!p) return;
    const sized = (id) => ({
      ...(renderer?.measure?.(id) ?? {}),
      x: store.doc.nodes[id]?.x ?? 0,
      y: store.doc.nodes[id]?.y ?? 0,
    });
    const others = Object.keys(store.doc.nodes ?? {})
      .filter((id) => id !== parent)
      .map(sized);
    const seat = demoSeat({ parent: sized(parent), size: renderer?.measure?.(parent), others });
    change(CARD_LABEL, (d) => {
      const card = model.makeNode(d, { text: TEMP_TEXT, parentId: parent, x: seat.x, y: seat.y, edgeColor: TEMP_LINE });
      if (card.edgeColor !== TEMP_LINE) model.setField(d, card.id, 'edgeColor', TEMP_LINE);
      temp = card.id;
    });
    let tries = 0;
    const mark = () => {
      const el = temp ? renderer?.nodeElement?.(temp) : null;
      if (el) el.setAttribute('data-quick-intro-temp', '');
      else if (temp && tries++ < 20) nextFrame(mark);
    };
    nextFrame(mark);
    later(T.tempBackstop, removeTemp);
  }

  // ---------------------------------------------------------------- staging

  function stage(s) {
    if (s.needs && !visible(s.at)) {
      if (press(s.needs)) restores.push(() => visible(s.at) && press(s.needs));
    }
    if (s.stage === 'select-first' && store.selection.size === 0) {
      if (rememberedSelection === null) {
        rememberedSelection = [...store.selection];
        const kept = rememberedSelection;
        closes.push(() =>
          selectCards(
            kept.filter((id) => store.doc.nodes?.[id]),
            'restore',
          ),
        );
      }
      const nodes = store.doc.nodes ?? {};
      if (Object.keys(nodes).length === 0) {
        change(CARD_LABEL, (d) => {
          seed = model.makeNode(d, { type: 'concept', text: SEED_TEXT, x: 0, y: 0 }).id;
        });
        const made = seed;
        closes.push(() => {
          removeCard(made, CARD_REMOVED_LABEL);
          seed = null;
        });
        renderer?.drawNow?.();
        renderer?.fit?.();
      }
      const first = seed ?? store.doc.roots?.[0] ?? Object.keys(store.doc.nodes ?? {})[0];
      if (first) selectCards([first], 'stage');
    }
  }

  // ---------------------------------------------------------------- demonstrations

  function demoMenu(s) {
    const chosen = [...store.selection];
    const at = s.demoAt ?? (Array.isArray(s.at) ? s.at[0] : s.at);
    const el = q(at);
    if (!el || !visible(at)) return;
    if (el.closest('.board-world')) {
      // The card menu selects the card it opens on: that selection is the tour's, not the
      // user's, so it opens no inspector.
      store.emit('selection-source', { fromUser: false, reason: 'quick-intro:menu' });
      const r = el.getBoundingClientRect();
      // Opened at the card's right end, the menu leaves the card it belongs to in sight.
      el.dispatchEvent(
        new win.MouseEvent('contextmenu', {
          bubbles: true,
          cancelable: true,
          clientX: r.right - 4,
          clientY: r.top + r.height / 2,
          button: 2,
        }),
      );
    } else {
      press(at);
    }
    restores.push(() => {
      escape();
      selectCards(
        chosen.filter((id) => store.doc.nodes?.[id]),
        'menu-escape',
      );
    });
  }

  function demoSettings(s) {
    if (!press(s.at)) return;
    restores.push(() => {
      const panel = q('.grid-panel, #gridPanel');
      if (panel && !panel.hidden)
        tourAct(() => panel.querySelector('.grid-close, [data-grid-close]')?.click() ?? escape());
      press(s.at);
      restoreSettings(GRID_RESTORED_LABEL, GRID_SETTING_KEYS);
    });
    later(T.menuOpenWait, () => {
      const el = q(s.at);
      if (!el) return;
      el.dispatchEvent(new win.MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 }));
      const row = [...doc.querySelectorAll('.menu-flyout .menu-option')].find(
        (r) => r.textContent.trim() === 'Edit Grid Settings',
      );
      if (row) tourAct(() => row.click());
      let checks = 0;
      const wait = () => {
        const knob = [...doc.querySelectorAll('.grid-panel label, #gridPanel label')].find((l) =>
          l.textContent.trim().startsWith('Gap across'),
        );
        const field = knob
          ? (knob.control ?? knob.parentElement?.querySelector('input[type="number"], input[type="range"]'))
          : null;
        if (!field) {
          if (checks++ < T.panelChecks) later(T.panelCheckEvery, wait);
          return;
        }
        later(T.knobWait - T.menuOpenWait, () => {
          const lo = Number(field.min || 4);
          const hi = Number(field.max || 256);
          const value = Math.round(Math.min(hi, Math.max(lo, Number(field.value) * 2.5)));
          tourAct(() => {
            field.value = String(value);
            field.dispatchEvent(new win.Event('input', { bubbles: true }));
            field.dispatchEvent(new win.Event('change', { bubbles: true }));
          });
        });
      };
      wait();
    });
  }

  function demoShapes() {
    if (!press(key('view-merge-lines'))) return;
    restores.push(() => press(key('view-merge-lines')));
    later(T.shapesGap, () => {
      if (press(key('view-ortho-cables'))) restores.push(() => press(key('view-ortho-cables')));
    });
  }

  function demoZen(s) {
    if (!press(s.at)) return;
    restores.push(() => {
      escape();
      if (doc.body.classList.contains('zen')) press(key('reveal'));
    });
  }

  function demoSection() {
    const head = q('aside.inspector .insp-section-summary');
    if (!head) return;
    tourAct(() => head.click());
    let back = false;
    const put = () => {
      if (back) return;
      back = true;
      if (head.isConnected) tourAct(() => head.click());
    };
    later(T.demoHold, put);
    restores.push(put);
  }

  const DEMOS = Object.freeze({
    'temp-child': () => {},
    menu: demoMenu,
    settings: demoSettings,
    shapes: demoShapes,
    zen: demoZen,
    section: demoSection,
  });

  // Puts back the settings the tour changed (among `only`) in one change labelled `label`.
  function restoreSettings(label, only = null) {
    try {
      change(label, (d) => {
        if (!d.settings || typeof d.settings !== 'object') return;
        ledger.restore(d.settings, only);
      });
    } catch (error) {
      recordFault('quick-intro.settings', error, {
        level: 'warn',
        line: 'quick intro: the tour\u2019s settings could not be put back:',
      });
    }
  }

  function undoDemo() {
    const list = restores;
    restores = [];
    for (const run of list.reverse()) {
      try {
        run();
      } catch {
        // One restore that fails does not stop the others.
      }
    }
    removeTemp();
  }

  // ---------------------------------------------------------------- camera and hole

  function freeArea() {
    const view = { x: 0, y: 0, w: win.innerWidth, h: win.innerHeight };
    const bar = q('.topbar');
    const top = bar && !bar.hidden ? Math.max(0, bar.getBoundingClientRect().bottom) : 0;
    let right = view.w;
    for (const el of doc.querySelectorAll(
      '.inspector-panel, #inspector, #workspaceDrawer, .ai-panel, .util-panel, .export-panel, .search-panel',
    )) {
      if (el.hidden || !el.getClientRects().length) continue;
      const r = el.getBoundingClientRect();
      if (r.right >= view.w - 2 && r.width > 0) right = Math.min(right, r.left);
    }
    // The dock and the tray at the foot of the window cover the board too.
    let bottom = view.h;
    for (const el of doc.querySelectorAll('.dock, .tray')) {
      if (el.hidden || !el.getClientRects().length) continue;
      const r = el.getBoundingClientRect();
      if (r.top > view.h / 2 && r.width > 0) bottom = Math.min(bottom, r.top);
    }
    return { x: 0, y: top, w: Math.max(240, right), h: Math.max(240, bottom - top) };
  }

  function cameraFor(s) {
    if (!renderer?.camera) return null;
    const now = renderer.camera;
    if (s.camera === 'fit') {
      renderer.fit?.();
      const fit = renderer.camera;
      renderer.setCamera(now);
      return fit;
    }
    if (s.camera !== 'card') return null;
    const id = [...store.selection][0];
    const n = id ? store.doc.nodes?.[id] : null;
    if (!n) return null;
    const size = (k) => renderer.measure?.(k) ?? { w: 180, h: 44 };
    const boxes = [{ x: n.x ?? 0, y: n.y ?? 0, ...size(id) }];
    const t = temp ? store.doc.nodes?.[temp] : null;
    if (t) boxes.push({ x: t.x ?? 0, y: t.y ?? 0, ...size(temp) });
    const u = unionOf(boxes);
    const area = freeArea();
    // Room is kept below the cards for the tour's own card of words, so it never has to sit on
    // what it points at.
    const words = spot?.cardSize?.().h ?? 0;
    const room = { ...area, h: Math.max(120, area.h - (words > 0 ? words + CARD_GAP : 0)) };
    const most = renderer.zoomRange?.().max ?? 1.5;
    let scale = Math.min(1.5, most, (0.72 * room.w) / Math.max(1, u.w), (0.72 * room.h) / Math.max(1, u.h));
    if (boxes.length > 1)
      scale = Math.min(scale, (0.72 * area.w) / Math.max(1, u.w), (0.72 * area.h) / Math.max(1, u.h));
    const corner = renderer.viewportRect?.() ?? { left: 0, top: 0 };
    const cx = room.x + room.w / 2 - corner.left;
    const cy = room.y + room.h / 2 - corner.top;
    return { x: cx - (u.x + u.w / 2) * scale, y: cy - (u.y + u.h / 2) * scale, scale };
  }

  function glideTo(s, done) {
    const mine = ++glide;
    const fromHole = spot.hole;
    const fromCam = renderer?.camera ?? null;
    const toCam = cameraFor(s);
    const started = win.performance.now();
    const tick = () => {
      if (mine !== glide || !spot) return;
      const t = T.glide > 0 ? Math.min(1, (win.performance.now() - started) / T.glide) : 1;
      const e = easeInOut(t);
      if (toCam && fromCam) {
        const mix = (k) => fromCam[k] + (toCam[k] - fromCam[k]) * e;
        renderer.setCamera({ x: mix('x'), y: mix('y'), scale: mix('scale') });
      }
      const toHole = s.at ? holeFor(s.at, doc) : null;
      if (fromHole && toHole) {
        const mix = (k) => fromHole[k] + (toHole[k] - fromHole[k]) * e;
        spot.setHole({ x: mix('x'), y: mix('y'), w: mix('w'), h: mix('h') });
      } else spot.setHole(t < 1 ? fromHole : toHole);
      if (t < 1) nextFrame(tick);
      else done();
    };
    tick();
  }

  // Places the card; `final` shows it even over an obstacle. Surfaces a demonstration opened are
  // awaited until they stop moving.
  function placeNow(s, final) {
    if (!spot) return;
    const hole = s.vanishes ? null : s.at ? holeFor(s.at, doc) : null;
    spot.setHole(hole);
    const focus = [...store.selection][0] ?? null;
    const obstacles = obstaclesFor(doc, { includeNodes: true, except: focus });
    const view = { w: win.innerWidth, h: win.innerHeight };
    const pos = placeCard(hole, spot.cardSize(), view, CARD_GAP, obstacles);
    spot.setArrow(hole ? pos.side : null);
    spot.placeAt(pos, final || pos.overlap === 0);
  }

  function placeWhenStill(s) {
    let last = null;
    let checks = 0;
    const look = () => {
      const now = JSON.stringify(
        obstaclesFor(doc).map((b) => [Math.round(b.x), Math.round(b.y), Math.round(b.w), Math.round(b.h)]),
      );
      if (now === last || checks++ >= T.settleChecks) {
        placeNow(s, true);
        return;
      }
      last = now;
      later(T.settleEvery, look);
    };
    later(T.settleFirst, look);
  }

  // ---------------------------------------------------------------- the steps

  function show(i) {
    stopTimers();
    undoDemo();
    index = i;
    const s = QUICK_STEPS[i];
    stage(s);
    spot.fade(true);
    placeNow(s, false);
    later(T.swap, () => {
      spot.setWords({ say: s.say, sub: s.sub, index: i + 1, first: i === 0, last: Boolean(s.final) });
      if (s.demo === 'temp-child') makeTemp();
      spot.fade(false);
      nextFrame(() =>
        glideTo(s, () => {
          guard(`quick-intro.demo.${s.id}`, () => DEMOS[s.demo]?.(s), undefined, {
            level: 'warn',
            line: `quick intro: the "${s.id}" demonstration failed:`,
          });
          if (s.vanishes) spot.setHole(null);
          later(OPENS_SURFACE.has(s.demo) ? T.placeAfterMenu : T.place, () =>
            OPENS_SURFACE.has(s.demo) ? placeWhenStill(s) : placeNow(s, true),
          );
        }),
      );
    });
  }

  function next() {
    if (!spot || index < 0) return;
    if (QUICK_STEPS[index].final) return;
    try {
      sound?.play?.('intro');
    } catch {
      // A sound that cannot play never stops the tour.
    }
    if (index + 1 < QUICK_STEPS.length) show(index + 1);
    else stop();
  }

  function stop() {
    if (!spot) return;
    stopTimers();
    undoDemo();
    const list = closes;
    closes = [];
    for (const run of list.reverse()) {
      try {
        run();
      } catch {
        // One close action that fails does not stop the others.
      }
    }
    restoreSettings(SETTINGS_RESTORED_LABEL);
    spot.destroy();
    spot = null;
    index = -1;
    rememberedSelection = null;
    store.emit('quick-intro-end', {});
  }

  function start() {
    if (spot) return false;
    ledger = createSettingsLedger();
    rememberedSelection = null;
    spot = createSpotCard({
      doc,
      total: QUICK_STEPS.length,
      hidden: introHidden(),
      onAdvance: next,
      onSkip: stop,
      onDone: (hidden) => {
        hideIntro(hidden);
        stop();
      },
      onHideChange: (hidden) => hideIntro(hidden),
    });
    show(0);
    store.emit('quick-intro-start', {});
    return true;
  }

  return {
    start,
    stop,
    next,
    at: () => (spot && index >= 0 ? QUICK_STEPS[index] : null),
    running: () => Boolean(spot),
  };
}
