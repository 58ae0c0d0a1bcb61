// What the frame hears and answers: the page bus (notices, saving, the saved dot, themes, which
// panel holds the right edge), the frame's keyboard commands, and the counts it repaints on each
// change. Each function takes the frame's record (chrome.js).

import { offerOwnHandler } from '../shortcut/shortcuts.js';
import { applyTheme, applyBrightness } from '../theme/theme-apply.js';
import { saveFailureNotice, oneProductName } from '../storage/save-words.js';
import { stepDelta, stepOps } from '../store/store.js';
import { notice, confirm, snapshotCountdown, textOf } from './chrome-notices.js';
import {
  askBackToPicker,
  boardName,
  exportBoard,
  leaveForPicker,
  renameBoard,
  saveTheme,
  saveUnder,
} from './chrome-saving.js';
import { setZen } from './chrome-zen.js';

const RIGHT_EDGE_CLOSERS = Object.freeze({
  inspector: ['inspector-toggle', {}],
  arrange: ['arrange-toggle', {}],
  drawer: ['drawer-close', {}],
  history: ['history-close', {}],
});

export function toggleRadar(f) {
  if (f.radar?.toggle) f.radar.toggle();
  else f.store.emit('radar-toggle', {});
}

// The frame's own commands; returns their withdrawals.
export function offerCommands(f) {
  const send = (event, payload) => () => f.store.emit(event, payload);
  const COMMANDS = {
    'view.settings': send('settings-toggle', {}),
    'view.node_browser': send('drawer-toggle', { pane: 'nodes' }),
    'view.arrange': send('arrange-toggle', {}),
    'view.history': send('history-toggle', {}),
    'view.assistant': send('ai-toggle', {}),
    'view.radar': () => toggleRadar(f),
    'view.zen': () => setZen(f, !f.state.zen),
    'history.checkpoint': send('history-mark', {}),
    'board.boards': () => leaveForPicker(f),
    'board.export': () => exportBoard(f),
    'board.export_as': send('export-open', {}),
    'board.import': send('import-open', {}),
  };
  const withdraws = [];
  for (const [id, run] of Object.entries(COMMANDS)) {
    const withdraw = offerOwnHandler('chrome', id, run);
    if (withdraw) withdraws.push(withdraw);
  }
  return withdraws;
}

// One panel holds the right edge at a time: a panel that opens there closes the one before it.
function claimRightEdge(f, role, open) {
  const { state, store } = f;
  f.layout.setOpen(role, open);
  if (open) {
    const previous = state.holder;
    state.holder = role;
    if (previous && previous !== role) {
      const [event, payload] = RIGHT_EDGE_CLOSERS[previous];
      store.emit(event, payload);
    }
    store.emit('settings-close', {});
  } else if (state.holder === role) {
    state.holder = null;
  }
}

// Settings take the right edge and set the chat aside, which comes back when they close.
function settingsShown(f, visible) {
  const { state, store } = f;
  f.layout.setOpen('settings', visible);
  if (visible && !state.settingsVisible) {
    if (state.holder) {
      const [event, payload] = RIGHT_EDGE_CLOSERS[state.holder];
      state.holder = null;
      store.emit(event, payload);
    }
    if (state.chatUp) {
      state.chatBeforeSettings = true;
      store.emit('ai-close', {});
    }
  } else if (!visible && state.settingsVisible && state.chatBeforeSettings) {
    state.chatBeforeSettings = false;
    store.emit('ai-open', {});
  }
  state.settingsVisible = visible;
}

// Open while any export or search panel shows: checked on every change, and whenever one of
// them is shown or hidden, so the frame never lags behind a panel opened from a key.
function utilityCheck(f) {
  const panels = [...f.doc.querySelectorAll('.export-panel, .search-panel')];
  f.layout.setOpen(
    'utility',
    panels.some((panel) => !panel.hidden),
  );
}

export function watchUtility(f) {
  const { win, doc } = f;
  if (typeof win?.MutationObserver !== 'function' || !doc?.body) return;
  const watch = new win.MutationObserver(() => utilityCheck(f));
  watch.observe(doc.body, { subtree: true, attributes: true, attributeFilter: ['hidden'] });
  f.stops.push(() => watch.disconnect());
}

// The card count follows a step by the cards it added and removed; anything else counts the
// board again (a list of every id on each edit of a board of tens of thousands).
function countNodes(f, change) {
  const { state, store } = f;
  const doc = store.doc;
  const delta = change && state.countedDoc === doc && state.nodeCount !== null ? stepDelta(store, change) : null;
  if (delta) {
    for (const [, op] of stepOps(delta, change)) state.nodeCount += (op?.hasAfter ? 1 : 0) - (op?.hasBefore ? 1 : 0);
  } else {
    state.nodeCount = Object.keys(doc?.nodes ?? {}).length;
    state.countedDoc = doc;
  }
  return state.nodeCount;
}

export function refresh(f, change) {
  f.topbar.setNodeCount(countNodes(f, change));
  f.dock.paint();
}

// Notices, confirmations, saving and the saved dot. A failed save keeps its sentence on the dot
// through later edits, until a write lands ("Saved"): an edit made while the disk refuses is
// not merely unsaved.
function listenSaving(f) {
  const { on, state, topbar } = f;
  on('notice', (p) => (typeof p === 'string' ? notice(p) : notice(p?.text, p?.kind, p?.action)));
  on('snapshot-countdown', (p) => snapshotCountdown(p?.seconds));
  on('confirm-request', async (p) => {
    const answer = await confirm(p ?? {});
    if (typeof p?.resolve === 'function') p.resolve(answer);
  });
  on('save-now', () => saveUnder(f, boardName(f), 'Saved'));
  on('change', (p) => {
    // A re-based change (the first layout of a board as it opens) is no edit of the user's.
    if (!p?.rebased) {
      state.dirty = true;
      topbar.setSaved(true, state.saveFailure ?? 'Unsaved changes');
    }
    refresh(f, p);
    utilityCheck(f);
  });
  on('saved', () => {
    state.dirty = false;
    state.saveFailure = null;
    topbar.setSaved(false, 'Saved');
  });
  on('save-failed', (p) => {
    const message = oneProductName(textOf(p?.message)) || 'This board could not be saved.';
    const told = saveFailureNotice(message, p?.outcome, boardName(f));
    state.saveFailure = told;
    topbar.setSaved(true, told);
    notice(told, 'bad');
  });
}

// Themes, and which panel is open where.
function listenPanels(f) {
  const { on, state, store, layout } = f;
  on('theme-pick', (p) => {
    applyTheme(p?.theme, store.doc);
    saveTheme(f, 'theme');
  });
  on('brightness-pick', (p) => {
    applyBrightness(p?.level, store.doc);
    saveTheme(f, 'brightness');
  });
  on('brightness-preview', (p) => applyBrightness(p?.level, null));
  on('inspector', (p) => claimRightEdge(f, 'inspector', p?.visible === true));
  on('arrange', (p) => claimRightEdge(f, 'arrange', p?.visible === true));
  on('drawer', (p) => claimRightEdge(f, 'drawer', p?.open === true));
  on('history-panel', (p) => {
    if (p?.visible === true) store.emit('settings-close', {});
    claimRightEdge(f, 'history', p?.visible === true);
  });
  on('settings-panel', (p) => settingsShown(f, p?.visible === true));
  on('ai-panel', (p) => {
    state.chatUp = p?.visible === true;
    layout.setOpen('chat', state.chatUp);
  });
  on('chrome-layout', (p) => f.dock.repack(p?.free));
  // A panel that opens or closes moves what a tip was placed against: the tip goes with it.
  on('chrome-layout', () => f.tooltips.hide());
}

export function listen(f) {
  f.topbar.onName((text) => renameBoard(f, text));
  f.topbar.onIdentity(() => askBackToPicker(f));
  listenSaving(f);
  listenPanels(f);
}
