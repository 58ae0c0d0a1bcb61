// Test page for the frame: the real notice, banner, countdown and confirmation services over
// the real layout authority, with the store of a board made here. What a test needs is kept on
// `window.chromeTest`.
import * as chrome from './src/chrome.js';
import { createStore } from './src/store.js';
import { makeDoc } from './src/model.js';
import { createChromeLayout, registerFrameSurfaces } from './src/chrome-layout.js';
import { useLayoutAuthority } from './src/menu-foundation.js';

const doc = makeDoc('Chrome test board');
const store = createStore(doc, {});
const layout = createChromeLayout({ store, doc: document, win: window });
registerFrameSurfaces(layout, window);
useLayoutAuthority(layout);
chrome.bindNoticeHost(layout);

const events = [];
const record = (name) => store.on(name, (payload) => events.push([name, payload]));
for (const name of ['notice', 'settings-close', 'ai-close', 'ai-open', 'saved']) record(name);

window.chromeTest = { chrome, store, layout, events };
