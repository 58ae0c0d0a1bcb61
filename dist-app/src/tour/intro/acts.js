// The tour's small acts on the page, over its state record: timers it can cancel together,
// presses and keys as a user would make them, the cards it makes and removes, a step's staging,
// and the putting back of what a demonstration changed.
import { demoSeat } from '../demo-seat.js';
import { holeFor } from '../spot-geometry.js';
import { guard, recordFault } from '../../app/registry.js';
import { CARD_LABEL, CARD_REMOVED_LABEL, SEED_TEXT, TEMP_LINE, TEMP_TEXT } from './steps.js';

export function later(t, ms, fn) {
  const timer = setTimeout(() => {
    t.timers.delete(timer);
    fn();
  }, ms);
  t.timers.add(timer);
  return timer;
}

export function stopTimers(t) {
  for (const timer of t.timers) clearTimeout(timer);
  t.timers = new Set();
  t.glide += 1;
}

const copySettings = (t) => structuredClone(t.store.doc?.settings ?? {});

// Every change the tour makes is re-based, not recorded: its demonstrations are put back
// when they end, so none of them is an undo step and Ctrl+Z after the tour takes back only
// what the user did.
export const change = (t, label, fn) => t.store.rebase(label, fn);

// Runs `act` and notes which settings it changed: the tour's own changes.
export function tourAct(t, act) {
  const before = copySettings(t);
  try {
    t.store.unrecorded(act);
  } finally {
    t.ledger.note(before, copySettings(t));
  }
}

export function q(t, selector) {
  try {
    return t.doc.querySelector(selector);
  } catch {
    return null;
  }
}
export const visible = (t, selector) => Boolean(holeFor(selector, t.doc));
export function press(t, selector) {
  const el = q(t, selector);
  if (!el || el.disabled) return false;
  tourAct(t, () => el.click());
  return true;
}
// Escape goes where a key would: to the focused element (a panel's own field closes on it),
// bubbling to the page's listeners (the menus close on it there).
export const escape = (t) =>
  (t.doc.activeElement ?? t.doc).dispatchEvent(
    new t.win.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }),
  );
export function selectCards(t, ids, reason) {
  t.store.emit('selection-source', { fromUser: false, reason: `quick-intro:${reason}` });
  t.store.setSelection(ids);
}

// ---------------------------------------------------------------- cards the tour makes

function removeCard(t, id, label) {
  if (!id || !t.store.doc.nodes?.[id]) return;
  guard('quick-intro.remove-card', () => change(t, label, (d) => t.model.removeSubtree(d, id)), undefined, {
    level: 'warn',
    line: 'quick intro: a tutorial card could not be removed:',
  });
}

export function removeTemp(t) {
  const id = t.temp;
  t.temp = null;
  removeCard(t, id, CARD_REMOVED_LABEL);
}

export function makeTemp(t) {
  const { store, renderer, model } = t;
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
  change(t, CARD_LABEL, (d) => {
    const card = model.makeNode(d, { text: TEMP_TEXT, parentId: parent, x: seat.x, y: seat.y, edgeColor: TEMP_LINE });
    if (card.edgeColor !== TEMP_LINE) model.setField(d, card.id, 'edgeColor', TEMP_LINE);
    t.temp = card.id;
  });
  let tries = 0;
  const mark = () => {
    const el = t.temp ? renderer?.nodeElement?.(t.temp) : null;
    if (el) el.setAttribute('data-quick-intro-temp', '');
    else if (t.temp && tries++ < 20) t.nextFrame(mark);
  };
  t.nextFrame(mark);
  later(t, t.T.tempBackstop, () => removeTemp(t));
}

// ---------------------------------------------------------------- staging

// A step that needs a card picked picks one, making a seed card on an empty board; the user's
// own selection comes back when the tour ends.
function selectFirst(t) {
  const { store, renderer, model } = t;
  if (t.rememberedSelection === null) {
    t.rememberedSelection = [...store.selection];
    const kept = t.rememberedSelection;
    t.closes.push(() =>
      selectCards(
        t,
        kept.filter((id) => store.doc.nodes?.[id]),
        'restore',
      ),
    );
  }
  const nodes = store.doc.nodes ?? {};
  if (Object.keys(nodes).length === 0) {
    change(t, CARD_LABEL, (d) => {
      t.seed = model.makeNode(d, { type: 'concept', text: SEED_TEXT, x: 0, y: 0 }).id;
    });
    const made = t.seed;
    t.closes.push(() => {
      removeCard(t, made, CARD_REMOVED_LABEL);
      t.seed = null;
    });
    renderer?.drawNow?.();
    renderer?.fit?.();
  }
  const first = t.seed ?? store.doc.roots?.[0] ?? Object.keys(store.doc.nodes ?? {})[0];
  if (first) selectCards(t, [first], 'stage');
}

export function stage(t, s) {
  if (s.needs && !visible(t, s.at)) {
    if (press(t, s.needs)) t.restores.push(() => visible(t, s.at) && press(t, s.needs));
  }
  if (s.stage === 'select-first' && t.store.selection.size === 0) selectFirst(t);
}

// Puts back the settings the tour changed (among `only`) in one change labelled `label`.
export function restoreSettings(t, label, only = null) {
  try {
    change(t, label, (d) => {
      if (!d.settings || typeof d.settings !== 'object') return;
      t.ledger.restore(d.settings, only);
    });
  } catch (error) {
    recordFault('quick-intro.settings', error, {
      level: 'warn',
      line: 'quick intro: the tour\u2019s settings could not be put back:',
    });
  }
}

// Runs the undoings in `list`, last first; one that fails does not stop the others.
export function runBackwards(list) {
  for (const run of [...list].reverse()) {
    try {
      run();
    } catch {
      // the rest still run
    }
  }
}

export function undoDemo(t) {
  const list = t.restores;
  t.restores = [];
  runBackwards(list);
  removeTemp(t);
}
