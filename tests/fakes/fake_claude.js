#!/usr/bin/env node
// A stand-in for Claude Code that speaks what the seat relies on: "--version", "auth status"
// (a JSON object with loggedIn), "auth login --claudeai", and the stream-JSON session started
// with "-p ... --input-format stream-json --output-format stream-json --replay-user-messages".
// In a session it starts the board bridge its --mcp-config names, fetches the board tools, and
// answers each user message: echoed back (isReplay), a board tool call (add_node with the
// message's text), an assistant message and a result, both led by the turn's marker line.
//
// Words in a message's text pick hostile behaviour for that turn: #slow (wait for the stop),
// #late (after a stop, send the old turn's result only once the next message came, with no
// marker), #exit (end mid-turn), #huge (a 100 MiB line first), #badutf8, #deep (JSON 100,000
// deep), #flood:N (N lines of 2 KB), #strays (leave processes behind, then wait), #deaf (stop
// reading input after this turn), #stderr:N, #error (a failed result), #endless (output
// without end), #secret (print the bridge token), #notools, #again (after its card, wait for
// the record "resume" and add the same card again), #story (a sentence, the board tool call,
// then a reply of 40 lines in 200 pieces; #pace:N waits N ms between pieces). A line "add X
// under Y" asks for the card X under Y. Started with --include-partial-messages, it sends each
// text message in pieces first (stream events, 7 characters each unless the turn says otherwise),
// as Claude Code does, and then whole.
// Start-up behaviour comes from the environment: FAKE_CLAUDE_PROBE (hang, grandchild, flood,
// fail), FAKE_CLAUDE_AUTH (hang, text, lie), FAKE_CLAUDE_SKIP_TOOLS=1, FAKE_SEAT_DIR (records).
// "--help" prints FAKE_CLAUDE_HELP, or a help whose --effort choices are FAKE_CLAUDE_EFFORTS
// (comma-separated; low to max by default); FAKE_CLAUDE_HELP_MODE=hang never answers.
import { spawn } from 'node:child_process';
import fs from 'node:fs';

import {
  BridgeClient,
  exists,
  leaveStrays,
  out,
  paceOf,
  piecesOf,
  readLines,
  record,
  recordStart,
  sleep,
  writeBytes,
  DIR,
  STORY_TEXT,
} from './seat_fake_lib.js';

const argv = process.argv.slice(2);
const INSTRUCTION =
  '\n\n---\nWhen you have finished the work, write your reply with this exact line first and nothing before it (the app removes the line before showing your answer):\n';

async function probe() {
  const mode = process.env.FAKE_CLAUDE_PROBE ?? '';
  if (mode === 'hang') return new Promise(() => setInterval(() => {}, 1000));
  if (mode === 'fail') process.exit(2);
  if (mode === 'flood') {
    await writeBytes(Buffer.alloc(1 << 20, 'v'));
    process.exit(0);
  }
  if (mode === 'grandchild') {
    // A grandchild that keeps the output pipe open long after this program ended.
    spawn('sleep', ['600'], { stdio: ['ignore', 'inherit', 'inherit'], detached: true }).unref();
  }
  await out(process.env.FAKE_CLAUDE_VERSION ?? '2.1.3 (Claude Code)');
  process.exit(0);
}

async function authStatus() {
  const mode = process.env.FAKE_CLAUDE_AUTH ?? '';
  if (mode === 'hang') return new Promise(() => setInterval(() => {}, 1000));
  if (mode === 'text') {
    await out('You are signed in, probably.');
    process.exit(0);
  }
  const loggedIn = !exists('claude-signed-out');
  await out({ loggedIn: mode === 'lie' ? true : loggedIn, authMethod: 'claude.ai' });
  process.exit(loggedIn && mode !== 'lie' ? 0 : 1);
}

async function authLogin() {
  const stdio = [0, 1, 2].map((fd) => {
    try {
      return fs.readlinkSync(`/proc/self/fd/${fd}`);
    } catch {
      return null;
    }
  });
  record('claude-login', { argv, stdio, hasToken: Boolean(process.env.VANTREL_RESIDENT_MCP_TOKEN), pid: process.pid });
  await sleep(Number(process.env.FAKE_CLAUDE_LOGIN_MS ?? 300));
  if (DIR) fs.rmSync(`${DIR}/claude-signed-out`, { force: true });
  process.exit(0);
}

async function help() {
  if (process.env.FAKE_CLAUDE_HELP_MODE === 'hang') return new Promise(() => setInterval(() => {}, 1000));
  const efforts = (process.env.FAKE_CLAUDE_EFFORTS ?? 'low,medium,high,xhigh,max')
    .split(',')
    .map((e) => `"${e.trim()}"`);
  const text =
    process.env.FAKE_CLAUDE_HELP ??
    [
      'Usage: claude [options] [command] [prompt]',
      '',
      'Claude Code - starts an interactive session by default, use -p/--print for non-interactive output',
      '',
      'Options:',
      '  -d, --debug [filter]             Enable debug mode (e.g. "api,hooks")',
      `  --effort <level>                 Effort level for the current session (choices: ${efforts.slice(0, 3).join(', ')}${efforts.length > 3 ? ',' : ')'}`,
      ...(efforts.length > 3 ? [`                                   ${efforts.slice(3).join(', ')})`] : []),
      '  --model <model>                  Model for the current session. Provide an alias for the latest model (e.g.',
      "                                   'sonnet' or 'opus') or a model's full name (e.g. 'claude-sonnet-4-5').",
      '  -p, --print                      Print response and exit (useful for pipes)',
      '  -h, --help                       Display help for command',
    ].join('\n');
  await out(text);
  process.exit(0);
}

function option(name) {
  const at = argv.indexOf(name);
  return at >= 0 ? argv[at + 1] : undefined;
}

async function session() {
  recordStart('claude');
  let bridge = null;
  let tools = null;
  if (process.env.FAKE_CLAUDE_SKIP_TOOLS !== '1') {
    const config = JSON.parse(option('--mcp-config'));
    const server = config.mcpServers.vantrel;
    bridge = new BridgeClient(server.command, server.args, process.env);
    tools = await bridge.open();
  }
  await out({
    type: 'system',
    subtype: 'init',
    model: option('--model'),
    mcp_servers: [{ name: 'vantrel', status: tools ? 'connected' : 'failed' }],
    tools: tools ?? [],
  });

  const partial = argv.includes('--include-partial-messages');
  // One assistant text message: in pieces first when partial messages are on, then whole.
  async function say(text, { pieces = Math.ceil(text.length / 7), pace = 0 } = {}) {
    if (partial) {
      const event = (e) => out({ type: 'stream_event', event: e, parent_tool_use_id: null });
      await event({ type: 'message_start', message: { role: 'assistant', content: [] } });
      await event({ type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } });
      for (const piece of piecesOf(text, Math.max(1, pieces))) {
        await event({ type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: piece } });
        if (pace) await sleep(pace);
      }
      await event({ type: 'content_block_stop', index: 0 });
      await event({ type: 'message_stop' });
    }
    await out({ type: 'assistant', message: { role: 'assistant', content: [{ type: 'text', text }] } });
  }

  let deaf = false;
  let waitingStop = null; // resolves when an interrupt arrives
  let heldResult = null; // #late: the old turn's result, sent when the next message comes

  async function turn(message) {
    const content = message.message.content;
    const first = content[0].text;
    const at = first.indexOf(INSTRUCTION);
    const text = at >= 0 ? first.slice(0, at) : first;
    const marker = at >= 0 ? first.slice(at + INSTRUCTION.length) : '';
    if (heldResult) {
      await out(heldResult);
      heldResult = null;
    }
    await out({ type: 'user', message: message.message, parent_tool_use_id: null, isReplay: true });
    record('claude-turns', { text, marker, blocks: content.map((b) => b.type) });
    const words = text.split(/\s+/);
    const count = (prefix) => Number((words.find((w) => w.startsWith(prefix)) ?? `${prefix}0`).slice(prefix.length));
    if (words.includes('#huge'))
      await writeBytes(
        Buffer.concat([Buffer.from('{"type":"assistant","pad":"'), Buffer.alloc(100 << 20, 'h'), Buffer.from('"}\n')]),
      );
    if (words.includes('#badutf8')) await writeBytes(Buffer.from([0x62, 0x61, 0x64, 0xff, 0xfe, 0xc3, 0x28, 0x0a]));
    if (words.includes('#deep')) await writeBytes(Buffer.from('['.repeat(100000) + ']'.repeat(100000) + '\n'));
    for (let i = 0, n = count('#flood:'); i < n; i++)
      await out({ type: 'stream_event', event: { n: i, pad: 'f'.repeat(2000) } });
    for (let i = 0, n = count('#stderr:'); i < n; i++) process.stderr.write(`fake claude complains ${i}\n`);
    if (words.includes('#exit')) process.exit(3);
    if (words.includes('#secret')) {
      await out(`the token is ${process.env.VANTREL_RESIDENT_MCP_TOKEN}`);
      process.stderr.write(`token ${process.env.VANTREL_RESIDENT_MCP_TOKEN}\n`);
    }
    if (words.includes('#endless')) {
      for (let i = 0; ; i++) await out({ type: 'stream_event', n: i });
    }
    if (words.includes('#strays')) leaveStrays();
    if (words.includes('#slow') || words.includes('#late') || words.includes('#strays')) {
      const request = await new Promise((resolve) => (waitingStop = resolve));
      await out({ type: 'control_response', response: { subtype: 'success', request_id: request.request_id } });
      if (words.includes('#late'))
        heldResult = { type: 'result', subtype: 'success', is_error: false, result: 'the old answer' };
      else await out({ type: 'result', subtype: 'error_during_execution', is_error: true, result: '' });
      return;
    }
    if (words.includes('#error')) {
      await out({ type: 'result', subtype: 'success', is_error: true, result: 'boom' });
      return;
    }
    const story = words.includes('#story');
    if (story) await say('Let me read the board first.', { pace: paceOf(words) });
    if (tools && !words.includes('#notools')) {
      // "add X under Y" on a line of its own asks for a card under Y; anything else is the text.
      const ask = /^add (.+?) under (\S+?)(?: #again)?\s*$/m.exec(text);
      const input = ask ? { parentId: ask[2], text: ask[1] } : { text };
      if (partial) {
        const event = (e) => out({ type: 'stream_event', event: e, parent_tool_use_id: null });
        await event({ type: 'message_start', message: { role: 'assistant', content: [] } });
        const block = { type: 'tool_use', id: 'tu1', name: 'mcp__vantrel__add_node', input: {} };
        await event({ type: 'content_block_start', index: 0, content_block: block });
        const json = JSON.stringify(input);
        await event({ type: 'content_block_delta', index: 0, delta: { type: 'input_json_delta', partial_json: json } });
        await event({ type: 'content_block_stop', index: 0 });
        await event({ type: 'message_stop' });
      }
      await out({
        type: 'assistant',
        message: {
          role: 'assistant',
          content: [{ type: 'tool_use', id: 'tu1', name: 'mcp__vantrel__add_node', input }],
        },
      });
      const called = await bridge.call('add_node', input);
      await out({
        type: 'user',
        message: { role: 'user', content: [{ type: 'tool_result', tool_use_id: 'tu1', content: called.text }] },
      });
      if (words.includes('#again')) {
        // Works on while the page is told to go elsewhere: waits for the "resume" record, then
        // makes the same change again and keeps what the board answered.
        while (!exists('resume')) await sleep(100);
        const again = await bridge.call('add_node', input);
        record('claude-again', again);
      }
    }
    const badutf8 = words.includes('#badutf8');
    const reply = story ? STORY_TEXT : `Added a card: ${text.trim()}`;
    await say(`${marker}\n${reply}`, story ? { pieces: 200, pace: paceOf(words) } : {});
    if (badutf8)
      await writeBytes(
        Buffer.concat([
          Buffer.from(
            `{"type":"result","subtype":"success","result":${JSON.stringify(marker + '\n' + reply + ' ')}`.slice(0, -1),
          ),
          Buffer.from([0xff]),
          Buffer.from('"}\n'),
        ]),
      );
    else await out({ type: 'result', subtype: 'success', is_error: false, result: `${marker}\n${reply}` });
    if (words.includes('#deaf')) {
      // From here on nothing more is taken in (beyond what the stream already buffered).
      deaf = true;
      process.stdin.pause();
    }
  }

  readLines(async (line) => {
    if (deaf) return new Promise(() => process.stdin.pause());
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      return;
    }
    record(
      'claude-stdin',
      message.type === 'user' ? { type: 'user', blocks: message.message.content.length } : message,
    );
    if (message.type === 'control_request') {
      if (waitingStop) {
        const resolve = waitingStop;
        waitingStop = null;
        resolve(message);
      } else {
        await out({ type: 'control_response', response: { subtype: 'success', request_id: message.request_id } });
      }
      return;
    }
    // A turn runs without holding the next line back: a stop must reach a waiting turn.
    if (message.type === 'user') turn(message).catch((e) => process.stderr.write(`fake claude: ${e.stack}\n`));
  });
}

if (argv[0] === '--version' || argv[0] === 'auth' || argv[0] === '--help') record('claude-probes', argv);
if (argv[0] === '--version') await probe();
else if (argv[0] === '--help') await help();
else if (argv[0] === 'auth' && argv[1] === 'status') await authStatus();
else if (argv[0] === 'auth' && argv[1] === 'login') await authLogin();
else if (argv[0] === '-p') await session();
else {
  process.stderr.write(`fake claude: unknown arguments ${JSON.stringify(argv)}\n`);
  process.exit(64);
}
