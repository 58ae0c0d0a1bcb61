#!/usr/bin/env node
// A stand-in for the Cursor agent CLI (`cursor-agent`) that speaks what the Cursor seat relies
// on: "--list-models" (one model id a line), "create-chat" (a new chat id), and one run per turn
// with "--print --output-format stream-json ... <text>", whose output is one JSON event a line.
// A run starts the board bridge that .cursor/mcp.json in its working folder names (its ${VAR}
// references filled from this process's environment, as the real CLI does), calls add_node
// with the message's text, and answers.
//
// The listing comes from FAKE_CURSOR_LISTING (the text to print) or a default one;
// FAKE_CURSOR_LIST=hang|grandchild|exit picks hostile listings. FAKE_CURSOR_CHAT=hang|four|
// blank|stderr|fail picks hostile create-chat answers. Words in a run's message pick hostile
// runs: #plain (plain text only), #error (a failed result after a reply), #reject (a refused
// read-only shell call), #huge (a 65 MiB line), #badutf8, #endless, #hang, #exit (ends mid-turn),
// #holdpipe (a grandchild keeps the output open after the run ended), #stderr:N (N lines of 100
// bytes), #secret (prints the bridge token), #flood:N (N thinking deltas and tool calls),
// #unknowntool, #notools, #session:ID (reports another session id), #silent (no reply),
// #strays (leaves processes behind first, one in its own session). Every start is recorded
// with its pid, whether it holds the bridge token and what its open descriptors lead to.
// FAKE_CURSOR_TOOL names the board tool a run calls (with no arguments) in place of add_node.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { BridgeClient, leaveStrays, out, record, sleep, writeBytes } from './seat_fake_lib.js';

const argv = process.argv.slice(2);
const forever = () => new Promise(() => setInterval(() => {}, 1000));

// What each open descriptor of this process leads to ("pipe:[123]", "/dev/null", ...).
function openDescriptors() {
  const targets = [];
  for (const fd of fs.readdirSync('/proc/self/fd')) {
    try {
      targets.push(fs.readlinkSync(`/proc/self/fd/${fd}`));
    } catch {}
  }
  return targets;
}

function recordStart(extra = {}) {
  record('cursor-starts', {
    argv,
    cwd: process.cwd(),
    pid: process.pid,
    hasToken: Boolean(process.env.VANTREL_RESIDENT_MCP_TOKEN),
    fds: openDescriptors(),
    ...extra,
  });
}

const DEFAULT_LISTING = [
  'Available models',
  '',
  'auto - Auto',
  'gpt-5-low',
  'gpt-5-medium',
  'gpt-5-high',
  'gpt-5-high-fast',
  'composer-2.5 - Fast model',
  'sonnet-4.5-thinking (Anthropic)',
  '',
  'Tip: use --model <id> to switch.',
].join('\n');

async function listModels() {
  recordStart();
  const mode = process.env.FAKE_CURSOR_LIST ?? '';
  if (mode === 'hang') return forever();
  if (mode === 'grandchild') {
    // A grandchild that keeps the output pipe open long after this program ended.
    const held = spawn('sleep', ['600'], { stdio: ['ignore', 'inherit', 'inherit'], detached: true });
    record('strays', [held.pid]);
    held.unref();
  }
  await out(process.env.FAKE_CURSOR_LISTING ?? DEFAULT_LISTING);
  if (mode === 'exit') process.exit(1);
  process.exit(0);
}

async function createChat() {
  recordStart();
  const mode = process.env.FAKE_CURSOR_CHAT ?? '';
  if (mode === 'hang') return forever();
  if (mode === 'fail') process.exit(1);
  if (mode === 'four') await out('0f8fad5b-d9cb-469f-a165');
  else if (mode === 'blank') await out('   ');
  else if (mode === 'stderr') process.stderr.write('not signed in\n');
  else await out('   0F8FAD5B-d9cb-469f-a165-70867728950e');
  process.exit(0);
}

function fillReferences(env) {
  const filled = {};
  for (const [k, v] of Object.entries(env ?? {}))
    filled[k] = String(v).replace(/\$\{([A-Z0-9_]+)\}/g, (_, name) => process.env[name] ?? '');
  return filled;
}

async function run() {
  const text = argv[argv.length - 1];
  const resume = argv.includes('--resume') ? argv[argv.indexOf('--resume') + 1] : null;
  const mcpFile = path.join(process.cwd(), '.cursor', 'mcp.json');
  const mcpText = fs.existsSync(mcpFile) ? fs.readFileSync(mcpFile, 'utf8') : null;
  // Whether an earlier run of this fake is still alive: turns must not overlap.
  let earlierAlive = false;
  try {
    for (const line of fs
      .readFileSync(path.join(process.env.FAKE_SEAT_DIR ?? '/nonexistent', 'cursor-starts'), 'utf8')
      .split('\n')) {
      const start = line ? JSON.parse(line) : null;
      // Only runs count: a listing or create-chat that ended may have had its pid reused.
      if (!start?.pid || !start.argv.includes('--print')) continue;
      const pid = start.pid;
      try {
        process.kill(pid, 0);
        earlierAlive = true;
      } catch {}
    }
  } catch {}
  recordStart({ earlierAlive, port: process.env.VANTREL_RESIDENT_MCP_PORT ?? null, mcpJson: mcpText });
  const words = text.split(/\s+/);
  const count = (prefix) => Number((words.find((w) => w.startsWith(prefix)) ?? `${prefix}0`).slice(prefix.length));
  const named = (prefix) => (words.find((w) => w.startsWith(prefix)) ?? '').slice(prefix.length);
  const session = named('#session:') || resume || 'f00dfeed-0000-4000-8000-000000000001';
  const event = (value) => out({ session_id: session, ...value });

  if (words.includes('#strays')) leaveStrays();
  if (words.includes('#hang')) return forever();
  if (words.includes('#plain')) {
    await out('Error: you are not signed in.');
    await out('');
    await out('Run cursor-agent login first.');
    process.exit(1);
  }
  for (let i = 0, n = count('#stderr:'); i < n; i++)
    process.stderr.write(`${String(i).padStart(6, '0')} ${'e'.repeat(92)}\n`);
  await event({
    type: 'system',
    subtype: 'init',
    model: argv.includes('--model') ? argv[argv.indexOf('--model') + 1] : 'auto',
  });
  await event({ type: 'user', message: { role: 'user', content: [{ type: 'text', text }] } });
  if (words.includes('#huge'))
    await writeBytes(
      Buffer.concat([Buffer.from('{"type":"assistant","pad":"'), Buffer.alloc(65 << 20, 'h'), Buffer.from('"}\n')]),
    );
  if (words.includes('#badutf8')) await writeBytes(Buffer.from([0x62, 0x61, 0x64, 0xff, 0xfe, 0xc3, 0x28, 0x0a]));
  if (words.includes('#secret')) {
    await out(`the token is ${process.env.VANTREL_RESIDENT_MCP_TOKEN}`);
    process.stderr.write(`token ${process.env.VANTREL_RESIDENT_MCP_TOKEN}\n`);
  }
  for (let i = 0, n = count('#flood:'); i < n; i++) {
    if (i % 2 === 0) await event({ type: 'thinking', subtype: 'delta', text: `step ${i} of the plan` });
    else
      await event({
        type: 'tool_call',
        subtype: i % 4 === 1 ? 'started' : 'completed',
        call_id: `c${i >> 2}`,
        tool_call: { readToolCall: { args: { path: `/tmp/f${i}` }, result: { success: { content: 'x' } } } },
      });
  }
  if (words.includes('#endless'))
    for (let i = 0; ; i++) await event({ type: 'thinking', subtype: 'delta', text: `more ${i}` });
  await event({ type: 'thinking', subtype: 'delta', text: 'Reading the\nboard' });
  await event({ type: 'thinking', subtype: 'completed' });
  if (words.includes('#reject')) {
    const call = { shellToolCall: { args: { command: 'rm -r x' } } };
    await event({ type: 'tool_call', subtype: 'started', call_id: 'sh1', tool_call: call });
    await event({
      type: 'tool_call',
      subtype: 'completed',
      call_id: 'sh1',
      tool_call: {
        shellToolCall: { args: { command: 'rm -r x' }, result: { rejected: { command: 'rm -r x', isReadonly: true } } },
      },
    });
  }
  if (words.includes('#unknowntool')) {
    await event({ type: 'tool_call', subtype: 'started', call_id: 'u1', tool_call: { fooToolCall: { args: {} } } });
    await event({ type: 'tool_call', subtype: 'started', call_id: 'u2', tool_call: {} });
  }
  if (words.includes('#exit')) process.exit(3);
  let reply = `Added a card: ${text.trim()}`;
  if (!words.includes('#notools') && mcpText) {
    const server = JSON.parse(mcpText).mcpServers.vantrel;
    const bridge = new BridgeClient(server.command, server.args, { ...process.env, ...fillReferences(server.env) });
    const tools = await bridge.open();
    if (!tools) reply = 'The board tools did not load.';
    else {
      const tool = process.env.FAKE_CURSOR_TOOL ?? 'add_node';
      const toolArgs = process.env.FAKE_CURSOR_TOOL ? {} : { text: text.trim() };
      await event({
        type: 'tool_call',
        subtype: 'started',
        call_id: 'mcp1',
        tool_call: { mcpToolCall: { args: { name: tool } } },
      });
      const called = await bridge.call(tool, toolArgs);
      await event({
        type: 'tool_call',
        subtype: 'completed',
        call_id: 'mcp1',
        tool_call: { mcpToolCall: { args: { name: tool }, result: { success: { content: called.text } } } },
      });
      if (process.env.FAKE_CURSOR_TOOL) reply = `Called ${tool}: ${called.text}`;
    }
    bridge.close();
  }
  if (words.includes('#holdpipe')) {
    const held = spawn('sleep', ['600'], { stdio: ['ignore', 'inherit', 'inherit'], detached: true });
    record('strays', [held.pid]);
    held.unref();
    leaveStrays();
  }
  if (!words.includes('#silent')) {
    await event({
      type: 'assistant',
      message: { role: 'assistant', content: [{ type: 'text', text: 'Working on it.' }] },
    });
    await event({ type: 'assistant', message: { role: 'assistant', content: [{ type: 'text', text: reply }] } });
  }
  if (words.includes('#error'))
    await event({ type: 'result', subtype: 'success', is_error: true, result: 'the model is overloaded' });
  else await event({ type: 'result', subtype: 'success', is_error: false, result: reply });
  process.exit(0);
}

if (argv[0] === '--list-models') await listModels();
else if (argv[0] === 'create-chat') await createChat();
else if (argv.includes('--print')) await run();
else {
  process.stderr.write(`fake cursor-agent: unknown arguments ${JSON.stringify(argv)}\n`);
  process.exit(64);
}
