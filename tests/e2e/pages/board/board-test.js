// The board test page: a store over a fixture board and the renderer, exposed for the tests.
import { createStore } from './src/store.js';
import { createRenderer } from './src/render.js';
import * as registry from './src/registry.js';
import { attachResize } from './src/interaction/resize.js';
import { createSizeStyle, sizeEntries } from './src/interaction/size-style.js';
import { fixtureBoard, gridBoard } from './fixture.js';

const params = new URLSearchParams(location.search);
const size = Number(params.get('cards') || 0);
const doc = size > 0 ? gridBoard(size) : fixtureBoard();
const host = document.getElementById('app');
const store = createStore(doc, {});
const lod = params.has('tiers') ? { floorNodes: 0 } : undefined;
const renderer = createRenderer(store, host, { lod });
const sizeStyle = createSizeStyle(document);
sizeStyle.setSizes(sizeEntries(store.doc));
store.on('change', () => sizeStyle.setSizes(sizeEntries(store.doc)));
const detachResize = attachResize({ store, renderer, hostEl: host, sizeStyle });
const events = [];
for (const name of ['camera', 'drag-preview', 'size-preview']) store.on(name, (p) => events.push({ name, p }));
renderer.drawNow();
renderer.fit();
renderer.drawNow();
window.boardTest = { store, renderer, registry, events, detachResize, sizeStyle };
