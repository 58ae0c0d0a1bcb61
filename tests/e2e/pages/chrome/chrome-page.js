// Test page for the frame: the real frame built over a board made here, with stand-ins for
// what other parts build (the renderer, the tray, the radar and the grid panel) that record
// what the frame asks of them. What a test needs is kept on `window.chromeTest`.
import * as frameModule from './src/chrome/chrome.js';
import * as notices from './src/chrome/chrome-notices.js';
import { createStore } from './src/store/store.js';
import { makeDoc } from './src/model/model.js';

const doc = makeDoc('Chrome test board');
const store = createStore(doc, {});
const calls = [];
const call = (name, ...args) => calls.push([name, ...args]);

function panel(name, extra = {}) {
  const el = document.createElement('div');
  el.className = `stand-in stand-in-${name}`;
  el.textContent = name;
  // Placed on its surface, as the real panel would be.
  for (const [prop, v] of [
    ['left', 'x'],
    ['top', 'y'],
    ['width', 'w'],
    ['height', 'h'],
  ])
    el.style[prop] = `var(--chrome-${name}-${v}, 0px)`;
  el.style.position = 'fixed';
  document.body.append(el);
  return { el, teardown: () => el.remove(), ...extra };
}

// A memory-only state keeper, so this page leaves the real state file alone.
let kept = { schemaVersion: 1 };
const stateKeeper = {
  load: () => ({ ok: true, state: structuredClone(kept) }),
  save: (s) => ((kept = structuredClone(s)), { ok: true }),
};

// The frame and its notices, as one module the tests reach.
const chrome = { ...frameModule, ...notices };
const frame = chrome.buildChrome({
  store,
  stateKeeper,
  renderer: {
    zoomBy: (f) => call('zoomBy', Math.round(f * 1000) / 1000),
    fit: () => call('fit'),
    tier: () => 'dot',
  },
  mountGridPanel: () => panel('grid', { open: () => call('grid.open') }),
  mountTray: () => panel('tray', { audit: () => ({ ok: false, problems: ['a tray action is unreachable'] }) }),
  mountRadar: ({ size }) =>
    panel('radar', { toggle: () => call('radar.toggle'), restore: () => call('radar.restore', size) }),
});

const events = [];
for (const name of ['notice', 'settings-close', 'ai-close', 'ai-open', 'saved'])
  store.on(name, (payload) => events.push([name, payload]));

window.chromeTest = { chrome, frame, store, layout: frame.layout, events, calls };
