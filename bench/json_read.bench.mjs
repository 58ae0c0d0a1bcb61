// The app's JSON reader against Python's json.loads on the same bytes, the two taking turns
// round by round: a 50k-card board (the document the app verifies on every save) and an object
// of 150,000 keys (a page call of that size). Both readers run as long-lived processes that read
// the file once and then parse it on each request, so a round times the parse alone.
//
//   node bench/json_read.bench.mjs [rounds]
// Needs build-test (or build) with bench/json_read_bench.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { generateBoard } from '../tests/page/fixtures/board-gen.js';
import { column, interleaveFigures, printTable } from './lib/rounds.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const rounds = Number(process.argv[2] || 7);
const exe = ['build-test', 'build']
  .map((d) => path.join(ROOT, d, 'bench/json_read_bench'))
  .find((p) => fs.existsSync(p));
if (!exe) throw new Error('build bench/json_read_bench first');

const PYTHON = `
import json, sys, time
texts = {}
for line in sys.stdin:
    name = line.rstrip("\\n")
    if name not in texts:
        texts[name] = open(name, "rb").read()
    t = time.perf_counter()
    json.loads(texts[name])
    print("%.3f" % ((time.perf_counter() - t) * 1000), flush=True)
`;

// A process that answers one line for every line it is sent.
function reader(command, args) {
  const proc = spawn(command, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  let buffered = '';
  proc.stdout.setEncoding('utf8');
  proc.stdout.on('data', (chunk) => {
    buffered += chunk;
    for (let at = buffered.indexOf('\n'); at >= 0; at = buffered.indexOf('\n')) {
      waiting.shift()?.resolve(buffered.slice(0, at));
      buffered = buffered.slice(at + 1);
    }
  });
  proc.on('exit', (code) => {
    for (const w of waiting.splice(0)) w.reject(new Error(`${command} ended (${code})`));
  });
  return {
    ask: (line) =>
      new Promise((resolve, reject) => {
        waiting.push({ resolve, reject });
        proc.stdin.write(`${line}\n`);
      }),
    close: () => proc.stdin.end(),
  };
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-json-bench-'));
const python = reader('python3', ['-c', PYTHON]);
const ours = reader(exe, []);
try {
  const inputs = [];
  const board = generateBoard({
    seed: 50000,
    size: 50000,
    fanout: 5,
    depth: 8,
    roots: 3,
    memories: 2500,
    shapes: 20,
    companions: 1000,
  });
  inputs.push({ what: '50k-card board', file: path.join(dir, 'board.json'), text: JSON.stringify(board) });
  const keys = {};
  for (let i = 0; i < 150000; i++) keys[`k${i}`] = i;
  inputs.push({ what: '150,000-key object', file: path.join(dir, 'keys.json'), text: JSON.stringify(keys) });
  for (const i of inputs) fs.writeFileSync(i.file, i.text);

  for (const input of inputs) {
    const runs = await interleaveFigures(rounds, {
      python: async () => Number(await python.ask(input.file)),
      ours: async () => {
        const [, parse, , verify, , call] = (await ours.ask(input.file)).split(' ').map(Number);
        return { parse, verify, call };
      },
    });
    const rows = [
      { name: 'parse_json', measured: column(runs.ours, 'parse'), baseline: runs.python },
      { name: 'page call', measured: column(runs.ours, 'call'), baseline: runs.python },
    ];
    if (runs.ours[0].verify >= 0)
      rows.splice(1, 0, { name: 'board verifier', measured: column(runs.ours, 'verify'), baseline: runs.python });
    const mb = Buffer.byteLength(input.text) / 1e6;
    printTable(`${input.what}, ${mb.toFixed(2)} MB, against json.loads of the same bytes`, rows, {
      baselineName: 'json.loads',
    });
    console.log('');
  }
} finally {
  python.close();
  ours.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
