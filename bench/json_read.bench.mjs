// The JSON reader against Python's json.loads on the same bytes, in the same run: a 50k-card
// board (the document the app verifies on every save) and an object of 150,000 keys (a page
// call of that size). Prints medians and the ratio; asserts nothing.
//
//   node bench/json_read.bench.mjs [rounds]
// Needs build-test (or build) with bench/json_read_bench.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { generateBoard } from '../tests/page/fixtures/board-gen.js';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const rounds = Number(process.argv[2] || 7);
const exe = ['build-test', 'build'].map((d) => path.join(ROOT, d, 'bench/json_read_bench')).find((p) => fs.existsSync(p));
if (!exe) throw new Error('build bench/json_read_bench first');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-json-bench-'));
try {
  const inputs = [];
  const board = generateBoard({ seed: 50000, size: 50000, fanout: 5, depth: 8, roots: 3, memories: 2500, shapes: 20, companions: 1000 });
  inputs.push({ what: '50k-card board', file: path.join(dir, 'board.json'), text: JSON.stringify(board) });
  const keys = {};
  for (let i = 0; i < 150000; i++) keys[`k${i}`] = i;
  inputs.push({ what: '150,000-key object', file: path.join(dir, 'keys.json'), text: JSON.stringify(keys) });
  for (const i of inputs) fs.writeFileSync(i.file, i.text);

  const python = (file) =>
    Number(
      execFileSync('python3', ['-c', `
import json, sys, time
data = open(sys.argv[1], 'rb').read()
times = []
for _ in range(int(sys.argv[2])):
    t = time.perf_counter(); json.loads(data); times.append((time.perf_counter() - t) * 1000)
times.sort(); print(times[len(times) // 2])
`, file, String(rounds)], { encoding: 'utf8' }).trim(),
    );
  const ours = execFileSync(exe, [String(rounds), ...inputs.map((i) => i.file)], { encoding: 'utf8', maxBuffer: 1 << 20 })
    .trim()
    .split('\n')
    .map((line) => line.split(' '));

  console.log(`median of ${rounds} rounds, same bytes, same run`);
  console.log('input               |    MB | json.loads |  parse_json (ratio) | board verifier | page call (ratio)');
  inputs.forEach((input, n) => {
    const py = python(input.file);
    const [, , parse, , verify, , call] = ours[n];
    const mb = Buffer.byteLength(input.text) / 1e6;
    console.log(
      `${input.what.padEnd(19)} | ${mb.toFixed(2).padStart(5)} | ${py.toFixed(1).padStart(7)} ms | ` +
        `${Number(parse).toFixed(1).padStart(7)} ms (${(parse / py).toFixed(2)}×) | ${(verify < 0 ? '(no board)' : `${Number(verify).toFixed(1)} ms`).padStart(14)} | ` +
        `${Number(call).toFixed(1).padStart(7)} ms (${(call / py).toFixed(2)}×)`,
    );
  });
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
