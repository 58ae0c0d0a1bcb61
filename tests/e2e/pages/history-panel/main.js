// A board with a store and the History panel over a memory store folder; the frame's part
// (notices, confirmations) is played by the test through `window.t`.
import * as M from '/src/model/model.js';
import { createStore } from '/src/store/store.js';
import { mountHistory } from '/src/history/history-panel.js';
import { openDoor } from '/src/storage/index.js';
import { createMemorySubstrate } from '/src/storage/local-substrate.js';

const doc = M.makeDoc('History board');
const root = doc.roots[0];
const store = createStore(doc);
const substrate = createMemorySubstrate();
const storage = openDoor({ substrate });
const notices = [];
const confirms = [];
const t = { store, notices, confirms, answer: true, substrate, root };
store.on('notice', (n) => notices.push(n));
store.on('confirm-request', (req) => {
  confirms.push({ title: req.title, body: req.body, danger: req.danger });
  req.resolve(t.answer);
});
const camera = { x: 0, y: 0, scale: 1 };
const renderer = {
  get camera() {
    return { ...camera };
  },
  viewport: document.getElementById('board'),
  setCamera: (c) => Object.assign(camera, c),
  measure: () => null,
};
t.camera = camera;
t.edit = (text) =>
  store.mutate(`rename to ${text}`, (d) => {
    d.nodes[root].text = text;
  });
t.add = (text) =>
  store.mutate(`add ${text}`, (d) => {
    M.makeNode(d, { parentId: root, text, x: 300, y: 200 });
  });
t.panel = mountHistory({ store, renderer, storage });
window.t = t;
window.ready = true;
