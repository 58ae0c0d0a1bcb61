// A board with a store and the export panel, with the frame's part (notices, confirmations)
// played by the test: notices are recorded, confirmations answered from `window.t.answer`.
import * as M from '/src/model/model.js';
import { createStore } from '/src/store/store.js';
import { mountExport } from '/src/export/export.js';

const doc = M.makeDoc('Trip plan');
const root = doc.roots[0];
doc.nodes[root].text = 'Plan the trip';
const a = M.makeNode(doc, { parentId: root, text: 'Book <trains> & "hotels"', x: -100, y: 120 });
M.makeNode(doc, { parentId: root, text: '=SUM(A1)', x: 150, y: 120 });
M.makeNode(doc, { parentId: a.id, text: 'by \u0001 Friday', x: -100, y: 240 });
const store = createStore(doc);
const notices = [];
const confirms = [];
const t = { store, notices, confirms, answer: true, hold: null };
store.on('notice', (n) => notices.push(n));
store.on('confirm-request', (req) => {
  confirms.push({ title: req.title, body: req.body });
  if (t.hold) t.hold(req.resolve);
  else req.resolve(t.answer);
});
t.panel = mountExport({ store });
window.t = t;
window.ready = true;
