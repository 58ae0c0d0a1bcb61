#!/usr/bin/env node
// A stand-in for the Codex CLI that speaks what the seat relies on: "--version" and the
// app-server JSON-RPC started with "app-server --stdio": initialize, the initialized
// notification, thread/start (whose config names the board bridge, which it starts with the
// variables its env_vars list), turn/start with turn/started, item notifications, a board tool
// call (add_node with the message's text) and turn/completed, turn/interrupt and turn/steer.
//
// Words in a turn's text pick its behaviour: #slow (wait for the interrupt), #steer (wait for a
// steer and answer with its words), #fail (a failed turn), #late (after an interrupt, end the
// old turn only once the next turn started), #exit (end mid-turn), #strays (leave processes
// behind, then wait), #story (a sentence, a question to the app, the board tool call, then a
// final answer of 40 lines in 200 pieces; #pace:N waits N ms between pieces). Agent messages go
// out as deltas first, then whole. Start-up behaviour comes from the environment: FAKE_CODEX_INIT=silent,
// FAKE_CODEX_THREAD=none|number, FAKE_CODEX_REFUSE=turn/start|stop (error answers),
// FAKE_CODEX_VERSION, FAKE_SEAT_DIR (records).
import {
  BridgeClient,
  leaveStrays,
  out,
  paceOf,
  piecesOf,
  readLines,
  record,
  recordStart,
  sleep,
  STORY_TEXT,
} from './seat_fake_lib.js';

const argv = process.argv.slice(2);

if (argv[0] === '--version') {
  record('codex-probes', { argv, path: process.argv[1] });
  await out(process.env.FAKE_CODEX_VERSION ?? 'codex-cli 0.10.0');
  process.exit(0);
}
if (argv[0] !== 'app-server' || argv[1] !== '--stdio') {
  process.stderr.write(`fake codex: unknown arguments ${JSON.stringify(argv)}\n`);
  process.exit(64);
}

recordStart('codex');
let bridge = null;
let tools = null;
let turns = 0;
const open = new Map(); // turn id -> { resolveStop, resolveSteer }
let heldCompletion = null;

let items = 0;
let asks = 0;
const asked = new Map(); // request id -> resolve, for the questions this fake puts to the app
const answer = (id, result) => out({ id, result });
const refuse = (id, message) => out({ id, error: { code: -32600, message } });

// One agent message: its deltas (7 characters each unless told), then the whole item.
async function agentMessage(turnId, text, { phase, pieces = Math.ceil(text.length / 7), pace = 0 } = {}) {
  const itemId = `msg_${++items}`;
  await out({ method: 'item/started', params: { turnId, item: { type: 'agentMessage', id: itemId, text: '' } } });
  for (const delta of piecesOf(text, Math.max(1, pieces))) {
    await out({ method: 'item/agentMessage/delta', params: { threadId: 'thr_fake', turnId, itemId, delta } });
    if (pace) await sleep(pace);
  }
  const item = { type: 'agentMessage', id: itemId, text, ...(phase ? { phase } : {}) };
  await out({ method: 'item/completed', params: { turnId, item } });
}

// A question to the app, as Codex puts one: a request the app must answer.
function ask(method, params) {
  const id = `ask_${++asks}`;
  return new Promise((resolve) => {
    asked.set(id, resolve);
    out({ id, method, params });
  });
}

async function runTurn(id, text) {
  await out({ method: 'turn/started', params: { threadId: 'thr_fake', turn: { id, status: 'inProgress' } } });
  const words = text.split(/\s+/);
  if (words.includes('#exit')) process.exit(3);
  if (words.includes('#strays')) leaveStrays();
  if (words.includes('#slow') || words.includes('#late') || words.includes('#strays')) {
    await new Promise((resolve) => (open.get(id).resolveStop = resolve));
    const done = { method: 'turn/completed', params: { threadId: 'thr_fake', turn: { id, status: 'interrupted' } } };
    if (words.includes('#late')) heldCompletion = done;
    else await out(done);
    return;
  }
  let said = `Added a card: ${text.trim()}`;
  if (words.includes('#steer')) {
    const steer = await new Promise((resolve) => (open.get(id).resolveSteer = resolve));
    said += ` (steered: ${steer})`;
  }
  if (words.includes('#fail')) {
    await out({
      method: 'turn/completed',
      params: {
        threadId: 'thr_fake',
        turn: { id, status: 'failed', error: { message: 'the fake failed on purpose' } },
      },
    });
    return;
  }
  const story = words.includes('#story');
  const pace = paceOf(words);
  if (story) {
    await agentMessage(id, 'Let me read the board first.', { pace });
    const answered = await ask('mcpServer/elicitation/request', {
      threadId: 'thr_fake',
      turnId: id,
      serverName: 'vantrel',
      message: 'Add a card to the board?',
    });
    record('codex-answers', answered);
  }
  if (tools) {
    const tool = { type: 'mcpToolCall', id: `call_${++items}`, server: 'vantrel', tool: 'add_node' };
    await out({ method: 'item/started', params: { turnId: id, item: { ...tool, status: 'inProgress' } } });
    const called = await bridge.call('add_node', { text });
    await out({
      method: 'item/completed',
      params: { turnId: id, item: { ...tool, status: 'completed', result: called.text } },
    });
  }
  if (!story) await agentMessage(id, 'Working on it.');
  await agentMessage(id, story ? STORY_TEXT : said, { phase: 'final_answer', ...(story ? { pieces: 200, pace } : {}) });
  await out({ method: 'turn/completed', params: { threadId: 'thr_fake', turn: { id, status: 'completed' } } });
}

readLines(async (line) => {
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    return;
  }
  record('codex-stdin', message);
  const { id, method, params } = message;
  if (id !== undefined && !method && asked.has(id)) {
    const resolve = asked.get(id);
    asked.delete(id);
    return resolve(message);
  }
  const refused = process.env.FAKE_CODEX_REFUSE ?? '';
  if (method === 'initialize') {
    if (process.env.FAKE_CODEX_INIT === 'silent') return;
    await answer(id, { userAgent: 'fake-codex/0.10.0' });
  } else if (method === 'thread/start') {
    const server = params.config.mcp_servers.vantrel;
    const env = { ...process.env };
    for (const name of Object.keys(env))
      if (name.startsWith('VANTREL_RESIDENT_MCP_') && !server.env_vars.includes(name)) delete env[name];
    bridge = new BridgeClient(server.command, server.args, env);
    tools = await bridge.open();
    await out({
      method: 'mcpServer/startupStatus/updated',
      params: {
        serverName: 'vantrel',
        status: { state: tools ? 'ready' : 'failed', error: tools ? undefined : 'no tools' },
      },
    });
    const mode = process.env.FAKE_CODEX_THREAD ?? '';
    await answer(id, mode === 'none' ? {} : { thread: { id: mode === 'number' ? 7 : 'thr_fake' } });
  } else if (method === 'turn/start') {
    if (refused === 'turn/start') return refuse(id, 'the fake refuses turns');
    const turnId = `turn_${++turns}`;
    if (heldCompletion) {
      await out(heldCompletion);
      heldCompletion = null;
    }
    open.set(turnId, {});
    await answer(id, { turn: { id: turnId, status: 'inProgress' } });
    const text = params.input.find((p) => p.type === 'text')?.text ?? '';
    record('codex-turns', { text, input: params.input.map((p) => p.type), effort: params.effort ?? null });
    runTurn(turnId, text).catch((e) => process.stderr.write(`fake codex: ${e.stack}\n`));
  } else if (method === 'turn/interrupt') {
    if (refused === 'stop') return refuse(id, 'the fake will not stop');
    await answer(id, {});
    open.get(params.turnId)?.resolveStop?.();
  } else if (method === 'turn/steer') {
    if (refused === 'stop') return refuse(id, 'the fake will not steer');
    await answer(id, { turnId: params.expectedTurnId });
    open.get(params.expectedTurnId)?.resolveSteer?.(params.input.map((p) => p.text).join(' '));
  } else if (id !== undefined && method) {
    await refuse(id, `the fake does not know ${method}`);
  }
});
