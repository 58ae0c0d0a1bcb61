// The quick intro: a guided tour of the interface in twenty steps. Each step spotlights one place
// (a hole in a scrim, ringed and pointed at), shows a card of words beside it, moves the camera
// where it needs to, and may act out a small demonstration. Every demonstration is undone when
// its step ends; when the tour ends, the cards it made are gone and only the settings it changed
// (and that still hold the value it gave them) are put back, so a change made meanwhile by
// anyone else stays. The id counters keep the numbers the tour used up. None of the tour's
// changes is an undo step.
//
// The tour is one record (where it is, its spot card, its timers, what to put back) read and
// written by the named functions in intro/: the steps table, the settings ledger, the small acts
// on the page, the demonstrations, and the camera and card placement.

import { createSpotCard } from './spot-card.js';
import { pageValue } from '../settings/page-value.js';
import { guard } from '../app/registry.js';
import { QUICK_INTRO_KEY, TIMING, QUICK_STEPS, OPENS_SURFACE, SETTINGS_RESTORED_LABEL } from './intro/steps.js';
import { createSettingsLedger } from './intro/ledger.js';
import { later, stopTimers, stage, makeTemp, restoreSettings, undoDemo, runBackwards } from './intro/acts.js';
import { DEMOS } from './intro/demos.js';
import { glideTo, placeNow, placeWhenStill } from './intro/camera.js';

export {
  QUICK_INTRO_KEY,
  TIMING,
  SWAP_MS,
  GLIDE_MS,
  DEMO_HOLD_MS,
  TEMP_BACKSTOP_MS,
  SEED_TEXT,
  TEMP_TEXT,
  TEMP_LINE,
  CARD_LABEL,
  CARD_REMOVED_LABEL,
  SETTINGS_RESTORED_LABEL,
  GRID_RESTORED_LABEL,
  QUICK_STEPS,
} from './intro/steps.js';
export { createSettingsLedger };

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

// After the glide: the step's demonstration, then its card placed (once what it opened is still).
function act(t, s) {
  guard(`quick-intro.demo.${s.id}`, () => DEMOS[s.demo]?.(t, s), undefined, {
    level: 'warn',
    line: `quick intro: the "${s.id}" demonstration failed:`,
  });
  if (s.vanishes) t.spot.setHole(null);
  later(t, OPENS_SURFACE.has(s.demo) ? t.T.placeAfterMenu : t.T.place, () =>
    OPENS_SURFACE.has(s.demo) ? placeWhenStill(t, s) : placeNow(t, s, true),
  );
}

function show(t, i) {
  stopTimers(t);
  undoDemo(t);
  t.index = i;
  const s = QUICK_STEPS[i];
  stage(t, s);
  t.spot.fade(true);
  placeNow(t, s, false);
  later(t, t.T.swap, () => {
    t.spot.setWords({ say: s.say, sub: s.sub, index: i + 1, first: i === 0, last: Boolean(s.final) });
    if (s.demo === 'temp-child') makeTemp(t);
    t.spot.fade(false);
    t.nextFrame(() => glideTo(t, s, () => act(t, s)));
  });
}

function next(t) {
  if (!t.spot || t.index < 0) return;
  if (QUICK_STEPS[t.index].final) return;
  try {
    t.sound?.play?.('intro');
  } catch {
    // A sound that cannot play never stops the tour.
  }
  if (t.index + 1 < QUICK_STEPS.length) show(t, t.index + 1);
  else stop(t);
}

function stop(t) {
  if (!t.spot) return;
  stopTimers(t);
  undoDemo(t);
  const list = t.closes;
  t.closes = [];
  runBackwards(list);
  restoreSettings(t, SETTINGS_RESTORED_LABEL);
  t.spot.destroy();
  t.spot = null;
  t.index = -1;
  t.rememberedSelection = null;
  t.store.emit('quick-intro-end', {});
}

function start(t) {
  if (t.spot) return false;
  t.ledger = createSettingsLedger();
  t.rememberedSelection = null;
  t.spot = createSpotCard({
    doc: t.doc,
    total: QUICK_STEPS.length,
    hidden: introHidden(),
    onAdvance: () => next(t),
    onSkip: () => stop(t),
    onDone: (hidden) => {
      hideIntro(hidden);
      stop(t);
    },
    onHideChange: (hidden) => hideIntro(hidden),
  });
  show(t, 0);
  t.store.emit('quick-intro-start', {});
  return true;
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
  const idle = { start: () => false, stop() {}, next() {}, at: () => null, running: () => false };
  if (!doc || !store) return idle;
  const win = doc.defaultView;
  const t = {
    store,
    renderer,
    model,
    sound,
    doc,
    win,
    T: { ...TIMING, ...timing },
    nextFrame: frame ?? ((fn) => win.requestAnimationFrame(fn)),
    index: -1,
    spot: null,
    timers: new Set(),
    restores: [],
    closes: [],
    temp: null, // the demonstration card's id
    seed: null,
    rememberedSelection: null,
    ledger: createSettingsLedger(),
    glide: 0, // bumps to end a glide in flight
  };
  return {
    start: () => start(t),
    stop: () => stop(t),
    next: () => next(t),
    at: () => (t.spot && t.index >= 0 ? QUICK_STEPS[t.index] : null),
    running: () => Boolean(t.spot),
  };
}
