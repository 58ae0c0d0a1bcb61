// What the fake agent programs share: reading JSON lines from standard input, writing lines
// out, keeping a record of what they were given in FAKE_SEAT_DIR, and an MCP client of the
// board bridge they start as their launch configuration says (so a turn really edits a board).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

export const DIR = process.env.FAKE_SEAT_DIR || null;

// Appends one record to the file `name` in FAKE_SEAT_DIR (nothing without the folder).
export function record(name, value) {
  if (!DIR) return;
  fs.appendFileSync(path.join(DIR, name), (typeof value === 'string' ? value : JSON.stringify(value)) + '\n');
}

export function writeFile(name, value) {
  if (!DIR) return;
  fs.writeFileSync(path.join(DIR, name), typeof value === 'string' ? value : JSON.stringify(value));
}

export function exists(name) {
  return DIR ? fs.existsSync(path.join(DIR, name)) : false;
}

// Writes one line (a value is sent as compact JSON); resolves once the pipe took it.
export function out(value) {
  const line = (typeof value === 'string' ? value : JSON.stringify(value)) + '\n';
  return new Promise((resolve) => {
    if (process.stdout.write(line)) resolve();
    else process.stdout.once('drain', resolve);
  });
}

export function writeBytes(buffer) {
  return new Promise((resolve) => {
    if (process.stdout.write(buffer)) resolve();
    else process.stdout.once('drain', resolve);
  });
}

// Calls `onLine` for every line of standard input, in order; `onEnd` at its end.
export function readLines(onLine, onEnd = () => process.exit(0)) {
  let pending = '';
  let chain = Promise.resolve();
  process.stdin.setEncoding('utf8');
  process.stdin.on('data', (chunk) => {
    pending += chunk;
    let at;
    while ((at = pending.indexOf('\n')) >= 0) {
      const line = pending.slice(0, at);
      pending = pending.slice(at + 1);
      chain = chain.then(() => onLine(line)).catch((e) => process.stderr.write(`fake: ${e.stack}\n`));
    }
  });
  process.stdin.on('end', () => {
    chain = chain.then(onEnd);
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts a process that outlives this one unless someone kills it: one in this process group
// and one in a session of its own. Their pids go to the record "strays".
export function leaveStrays() {
  const inGroup = spawn('sleep', ['600'], { stdio: 'ignore' });
  const detached = spawn('sleep', ['601'], { stdio: 'ignore', detached: true });
  inGroup.unref();
  detached.unref();
  record('strays', [inGroup.pid, detached.pid]);
  return [inGroup.pid, detached.pid];
}

// An MCP client over a child's standard streams (the app's --resident-mcp-stdio bridge).
export class BridgeClient {
  constructor(command, args, env) {
    this.next = 1;
    this.waiting = new Map();
    this.child = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.child.on('error', (e) => record('bridge-errors', String(e)));
    this.child.stderr.on('data', (d) => record('bridge-stderr', String(d).trim()));
    let pending = '';
    this.child.stdout.setEncoding('utf8');
    this.child.stdout.on('data', (chunk) => {
      pending += chunk;
      let at;
      while ((at = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, at);
        pending = pending.slice(at + 1);
        let message;
        try {
          message = JSON.parse(line);
        } catch {
          continue;
        }
        const waiter = this.waiting.get(message.id);
        if (waiter) {
          this.waiting.delete(message.id);
          waiter(message);
        }
      }
    });
    this.child.on('exit', () => {
      for (const waiter of this.waiting.values()) waiter({ error: { message: 'the bridge ended' } });
      this.waiting.clear();
    });
  }

  request(method, params = {}) {
    const id = this.next++;
    return new Promise((resolve) => {
      this.waiting.set(id, resolve);
      this.child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id, method, params }) + '\n');
    });
  }

  notify(method, params = {}) {
    this.child.stdin.write(JSON.stringify({ jsonrpc: '2.0', method, params }) + '\n');
  }

  // initialize, initialized, tools/list: the names of the board tools, or null on a failure.
  async open() {
    const init = await this.request('initialize', {
      protocolVersion: '2025-06-18',
      capabilities: {},
      clientInfo: { name: 'fake-agent', version: '1.0.0' },
    });
    if (init.error) return null;
    this.notify('notifications/initialized');
    const list = await this.request('tools/list');
    record('tools-list', list);
    if (list.error || !Array.isArray(list.result?.tools)) return null;
    return list.result.tools.map((t) => t.name);
  }

  // One board tool call: the text of its result, or the error's message.
  async call(name, args) {
    const answer = await this.request('tools/call', { name, arguments: args });
    record('tool-calls', { name, args, answer });
    if (answer.error) return { ok: false, text: answer.error.message };
    return { ok: !answer.result?.isError, text: answer.result?.content?.[0]?.text ?? '' };
  }

  close() {
    this.child.stdin.end();
  }
}

// What the process was started with: arguments, and which of the variables it relies on it got
// (names only for the secret, so no record holds the token).
export function recordStart(name) {
  record(`${name}-starts`, {
    argv: process.argv.slice(2),
    cwd: process.cwd(),
    port: process.env.VANTREL_RESIDENT_MCP_PORT ?? null,
    hasToken: Boolean(process.env.VANTREL_RESIDENT_MCP_TOKEN),
    pid: process.pid,
  });
}

// The long reply of a "story" turn: 40 numbered lines, the same for every fake agent.
export const STORY_TEXT = Array.from(
  { length: 40 },
  (_, i) => `Line ${String(i + 1).padStart(2, '0')} of the story: the board has cards to read.`,
).join('\n');

// `text` cut into `n` pieces of about one size, in order (some may be empty when it is short).
export function piecesOf(text, n) {
  const cut = (i) => Math.floor((i * text.length) / n);
  return Array.from({ length: n }, (_, i) => text.slice(cut(i), cut(i + 1)));
}

// The word "#pace:N" of a turn's text: N ms between a story's pieces (0 without it).
export function paceOf(words) {
  const word = words.find((w) => w.startsWith('#pace:'));
  return word ? Number(word.slice('#pace:'.length)) || 0 : 0;
}
