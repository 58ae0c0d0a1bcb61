// The AI mount over a small board, with the in-app seat's native side played by the page: the
// test answers each turn (window.t.answer) and sets what the status poll reports.
import * as M from '/src/model/model.js';
import { createStore } from '/src/store/store.js';
import { mountAi } from '/src/ai/index.js';
import { createCliSeat, writeSeatKnobs } from '/src/ai/cli-seat.js';
import { buildCliConfigEditor } from '/src/ai/seat-editor.js';

// "?editor" starts with nothing chosen and the seat editor on the page, as Settings shows it.
const withEditor = new URLSearchParams(location.search).has('editor');
localStorage.clear();
if (!withEditor) writeSeatKnobs('claude', { model: 'opus', effort: 'high', web: 'off' });
const doc = M.makeDoc('Panel board');
const root = doc.roots[0];
for (let i = 0; i < 13; i++) M.makeNode(doc, { parentId: root, text: `Card ${i + 1}`, x: 300, y: 40 * i });
const store = createStore(doc);
const notices = [];
const events = [];
const sends = [];
const dialogs = [];
const t = { store, notices, events, sends, dialogs, root, status: { busy: false, progress: null }, calls: [] };
store.on('notice', (n) => notices.push(n));
for (const e of ['ai-panel', 'ai-unread', 'ai-reply']) store.on(e, (p) => events.push([e, p]));
store.on('confirm-request', (req) => req.resolve(true));

const report = {
  ok: true,
  connected: true,
  provider: 'claude',
  pid: 4242,
  exe: '/usr/local/bin/claude',
  cwd: '/home/person/vantrel',
  args: ['-p'],
  commandLine: 'claude -p --input-format stream-json --output-format stream-json --model opus',
  commandLineNote: '',
  envOmitted: "1 variable is deliberately not shown — it carries this session's credential.",
  startedAtMs: Date.now() - 65000,
  headline: 'A turn is open and the program is thinking.',
  busy: true,
  lastEvent: 'assistant',
  lastEventAgoMs: 1200,
  turnOpen: true,
  turnOpenMs: 14000,
  budgetMs: 540000,
  lines: Array.from({ length: 40 }, (_, i) => ({
    atMs: Date.now() - 20000 + i * 100,
    stream: 'stdout',
    text: `{"type":"system","subtype":"thinking_tokens","estimated_tokens":${i * 10}}`,
    method: 'system/thinking_tokens',
    handled: true,
    human: `token usage — ${i * 10} thinking tokens`,
  })),
};
const NATIVE = {
  resident_connect: () => ((t.connected = true), { ok: true, pid: 4242 }),
  resident_status: () => ({
    ok: true,
    connected: t.connected === true,
    pid: 4242,
    busy: t.status.busy,
    progress: t.status.progress,
  }),
  resident_send: (args) => new Promise((resolve) => sends.push({ text: args.text, resolve })),
  resident_stop: () => {
    for (const s of sends.splice(0)) s.resolve({ ok: false, reason: 'stopped' });
    return { ok: true, stopped: true, askedTheProgram: true, stopSeq: 1 };
  },
  resident_session: () => t.report,
  resident_disconnect: () => ({ ok: true, stopped: true }),
  seat_catalog: () => ({
    ok: true,
    seat: 'claude',
    source: 'claude --help',
    fetchedAt: '',
    models: [
      { id: 'opus', label: 'Opus 5', efforts: ['low', 'high'], fast: true },
      { id: 'haiku', label: 'Haiku 4.5', efforts: [] },
      { id: 'Bad', label: 'x' },
    ],
  }),
};
const invoke = async (command, args) => {
  t.calls.push(command);
  const run = NATIVE[command];
  if (!run) throw new Error(`no ${command} here`);
  return run(args ?? {});
};
t.report = report;
t.answer = (text) => sends.shift()?.resolve({ ok: true, text });
const dialog = {
  choice: async (asked) => (dialogs.push(asked), { ok: false }),
  message: async (asked) => (dialogs.push(asked), { ok: false }),
};
const seat = createCliSeat({ invoke, desktop: true });
t.ai = mountAi({ store, seat, dialog, media: null, mountDoor: () => null, chatLog: { setScope() {}, sync() {} } });
if (withEditor) {
  const box = document.createElement('div');
  box.className = 'settings-page';
  box.style.cssText =
    'position:fixed;right:10px;top:10px;width:440px;max-height:680px;overflow:auto;background:#061642;color:#fff;padding:8px';
  t.editor = buildCliConfigEditor({ store, desktop: true, call: invoke });
  box.append(t.editor.el);
  document.body.append(box);
}
window.t = t;
window.ready = true;
