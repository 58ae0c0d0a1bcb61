// The assistant's page-side figures, in node (the modules need no page):
//   - `sessionReport` + `sessionView` of a resident seat's report of 400 lines of 4 KB, and of a
//     Cursor turn of 10,000 events reduced to its wire (the newest 400, as the recorder keeps);
//     baseline: JSON.parse of the same report's text, the two taking turns;
//   - the size of the stored chat of a board after 60 turns with 32,000-character prompts and
//     12 attachments each, against the same chat stored with a per-turn copy of the board
//     block and prompt (what each stored chat held before); printed once, not timed.
// Run: node bench/ai-chat.bench.mjs [rounds]
import { sessionReport, sessionView } from '../dist-app/src/ai/session-view.js';
import { createChat, storageKey } from '../dist-app/src/ai/chat.js';
import { createStore } from '../dist-app/src/store/store.js';
import * as M from '../dist-app/src/model/model.js';
import { interleave, printTable } from './lib/rounds.mjs';
import { sessionReports } from './lib/session-reports.mjs';

const rounds = Number(process.argv[2] || 7);

const { resident, cursor } = sessionReports();
const texts = { resident: JSON.stringify(resident), cursor: JSON.stringify(cursor) };

const view = (report) => {
  const v = sessionReport(report);
  sessionView(v, 'digest');
  sessionView(v, 'raw');
};
const runs = await interleave(rounds, {
  residentView: () => view(resident),
  residentParse: () => JSON.parse(texts.resident),
  cursorView: () => view(cursor),
  cursorParse: () => JSON.parse(texts.cursor),
});
printTable(
  'session view of a seat report',
  [
    {
      name: `resident, 400 lines of 4 KB (${(texts.resident.length / 1048576).toFixed(2)} MiB)`,
      measured: runs.residentView,
      baseline: runs.residentParse,
    },
    { name: 'Cursor turn of 10,000 events, its wire of 400', measured: runs.cursorView, baseline: runs.cursorParse },
  ],
  { baselineName: 'JSON.parse' },
);

// ---------------------------------------------------------------- the stored chat
const map = new Map();
globalThis.localStorage = {
  getItem: (k) => map.get(k) ?? null,
  setItem: (k, v) => map.set(k, String(v)),
  removeItem: (k) => map.delete(k),
};
const doc = M.makeDoc('Bench board');
for (let i = 0; i < 200; i++) M.makeNode(doc, { parentId: doc.roots[0], text: `card ${i}`, x: 0, y: i });
const store = createStore(doc);
const seat = {
  snapshot: () => ({ phase: 'running', configName: 'Claude Code' }),
  send: async () => ({ ok: true, text: 'Done.'.repeat(40) }),
  stop: async () => ({ ok: true }),
};
const sent = [];
const chat = createChat({
  store,
  seat: { ...seat, send: async (text) => (sent.push(text), seat.send()) },
  timers: { set: () => 0, clear: () => {} },
});
const REF = (i) => `sha256:${i.toString(16).padStart(64, '0')}`;
for (let t = 0; t < 60; t++) {
  const attachments = Array.from({ length: 12 }, (_, i) => ({
    nodeId: `n${i + 2}`,
    assetRef: REF(t * 12 + i + 1),
    kind: 'image',
    mime: 'image/png',
    label: `picture ${i}`,
    durationMs: 0,
  }));
  await chat.send(`${t} `.padEnd(32000, 'p'), { attachments });
}
chat.flush();
const stored = map.get(storageKey(store.doc.identity)).length;
const withCopies =
  stored +
  sent.reduce((n, text) => n + JSON.stringify({ role: 'user', content: [{ type: 'text', text }] }).length + 1, 0);
console.log(
  `\nstored chat after 60 turns of 32,000-character prompts with 12 attachments each: ${(stored / 1048576).toFixed(2)} MiB`,
);
console.log(
  `the same with a per-turn copy of the board block and prompt (the former shape): ${(withCopies / 1048576).toFixed(2)} MiB (ratio ${(stored / withCopies).toFixed(2)})`,
);
