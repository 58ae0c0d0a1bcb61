// Fails on a dependency cycle on either side of the app, so the code keeps a direction a reader
// can follow from the top down.
//
//   node scripts/check-cycles.mjs                  both sides
//   node scripts/check-cycles.mjs --page|--native  one side
//   node scripts/check-cycles.mjs --native --map FILE
//        the native check against the folders a move will make: FILE holds one
//        "old path<TAB>new path" a line, paths from the repository root, "#" starts a comment
//   node scripts/check-cycles.mjs --root DIR       checks the tree at DIR (the tests' small trees)
//
// The page: every ES import between the modules under dist-app/ (static and dynamic), file by
// file, read by dependency-cruiser (its rules are in .dependency-cruiser.cjs).
//
// The native side: every `#include "..."` under src/, resolved as the compiler does (the
// including file's own folder first, then src/, the include root). Two units are checked:
//   - folders: src/x/ depends on src/y/ when a file of x includes a file of y. This is the cycle
//     that matters once each subsystem has its folder: two subsystems that include each other are
//     one subsystem in two places. A file still at the top of src/ (not placed in a subsystem's
//     folder yet) stands for itself, so a loop through it and a folder is found too.
//   - headers: a header that comes back to itself through its includes. Header guards make such a
//     loop compile in one include order and fail in another, so it is rare, but it is a fault.
// Inside one folder files may include each other freely.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const NATIVE_ROOT = 'src';
const CXX = /\.(c|cc|cpp|h|hpp)$/;
// An include line is short; a file past this size is not a source file of ours.
const MAX_SOURCE_BYTES = 4 << 20;

const args = process.argv.slice(2);
const only = args.includes('--page') ? 'page' : args.includes('--native') ? 'native' : null;
const mapAt = args.indexOf('--map');
const mapFile = mapAt >= 0 ? args[mapAt + 1] : null;
const rootAt = args.indexOf('--root');
const ROOT = rootAt >= 0 ? path.resolve(args[rootAt + 1]) : REPO;

function listFiles(dir) {
  const out = [];
  if (!fs.existsSync(path.join(ROOT, dir))) return out;
  for (const entry of fs.readdirSync(path.join(ROOT, dir), { withFileTypes: true })) {
    const rel = path.posix.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...listFiles(rel));
    else if (entry.isFile()) out.push(rel);
  }
  return out;
}

function readMap(file) {
  const map = new Map();
  for (const [n, raw] of fs.readFileSync(file, 'utf8').split('\n').entries()) {
    const line = raw.replace(/#.*/, '').trim();
    if (!line) continue;
    const [from, to] = line.split('\t');
    if (!from || !to) throw new Error(`${file}:${n + 1}: expected "old path<TAB>new path"`);
    map.set(from, to);
  }
  return map;
}

// Tarjan's strongly connected components: every component of more than one node is a cycle
// (a node that reaches itself directly is one too).
function cycles(graph) {
  let next = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const found = [];
  const visit = (start) => {
    // Iterative, so a long chain of includes cannot overflow the stack.
    const work = [[start, [...(graph.get(start) ?? [])], 0]];
    (index.set(start, next), low.set(start, next++), stack.push(start), onStack.add(start));
    while (work.length) {
      const frame = work[work.length - 1];
      const [node, edges] = frame;
      if (frame[2] < edges.length) {
        const to = edges[frame[2]++];
        if (!index.has(to)) {
          (index.set(to, next), low.set(to, next++), stack.push(to), onStack.add(to));
          work.push([to, [...(graph.get(to) ?? [])], 0]);
        } else if (onStack.has(to)) low.set(node, Math.min(low.get(node), index.get(to)));
        continue;
      }
      work.pop();
      if (work.length) {
        const parent = work[work.length - 1][0];
        low.set(parent, Math.min(low.get(parent), low.get(node)));
      }
      if (low.get(node) !== index.get(node)) continue;
      const part = [];
      let n;
      do {
        n = stack.pop();
        onStack.delete(n);
        part.push(n);
      } while (n !== node);
      if (part.length > 1 || graph.get(node)?.has(node)) found.push(part.sort());
    }
  };
  for (const node of [...graph.keys()].sort()) if (!index.has(node)) visit(node);
  return found;
}

function nativeCheck() {
  const files = listFiles(NATIVE_ROOT).filter((f) => CXX.test(f));
  const present = new Set(files);
  const rename = mapFile ? readMap(path.resolve(mapFile)) : new Map();
  const place = (f) => rename.get(f) ?? f;
  const unit = (f) => (path.posix.dirname(f) === NATIVE_ROOT ? f : path.posix.dirname(f) + '/');
  const fileEdges = new Map(); // header -> headers it includes
  const folderEdges = new Map(); // folder -> folder -> [one "file -> header" that ties them]
  for (const file of files) {
    const text = fs.readFileSync(path.join(ROOT, file));
    if (text.length > MAX_SOURCE_BYTES) continue;
    for (const m of text.toString('utf8').matchAll(/^\s*#\s*include\s+"([^"]+)"/gm)) {
      const local = path.posix.normalize(path.posix.join(path.posix.dirname(file), m[1]));
      const rooted = path.posix.normalize(path.posix.join(NATIVE_ROOT, m[1]));
      const target = present.has(local) ? local : present.has(rooted) ? rooted : null;
      if (!target) continue; // made by the build (generated/) or a system header in quotes
      if (/\.(h|hpp)$/.test(file)) {
        if (!fileEdges.has(file)) fileEdges.set(file, new Set());
        fileEdges.get(file).add(target);
      }
      const from = unit(place(file));
      const to = unit(place(target));
      if (from === to) continue;
      if (!folderEdges.has(from)) folderEdges.set(from, new Map());
      const ties = folderEdges.get(from);
      if (!ties.has(to)) ties.set(to, []);
      ties.get(to).push(`${place(file)} -> ${place(target)}`);
    }
  }
  const folderGraph = new Map([...folderEdges].map(([from, ties]) => [from, new Set(ties.keys())]));
  const problems = [];
  for (const part of cycles(folderGraph)) {
    const lines = [`folder cycle: ${part.join(', ')}`];
    const inPart = new Set(part);
    for (const from of part)
      for (const [to, ties] of folderEdges.get(from) ?? [])
        if (inPart.has(to))
          lines.push(`  ${from} -> ${to} (${ties.length} includes, such as ${ties.slice(0, 3).join('; ')})`);
    problems.push(lines.join('\n'));
  }
  for (const part of cycles(fileEdges)) {
    const lines = [`include cycle: ${part.join(', ')}`];
    const inPart = new Set(part);
    for (const from of part)
      for (const to of fileEdges.get(from) ?? []) if (inPart.has(to)) lines.push(`  ${from} includes ${to}`);
    problems.push(lines.join('\n'));
  }
  const folders = new Set(files.map((f) => path.posix.dirname(place(f))).filter((d) => d !== NATIVE_ROOT));
  return { problems, summary: `${files.length} files, ${folders.size} folders under ${NATIVE_ROOT}/` };
}

function pageCheck() {
  const cruiser = path.join(REPO, 'node_modules/.bin/depcruise');
  if (!fs.existsSync(cruiser)) return { problems: ['dependency-cruiser is missing: run `npm ci` first'], summary: '' };
  const config = path.join(REPO, '.dependency-cruiser.cjs');
  const run = spawnSync(cruiser, ['--config', config, '--output-type', 'err', 'dist-app'], {
    cwd: ROOT,
    encoding: 'utf8',
    maxBuffer: 1 << 24,
    timeout: 120000,
  });
  const said = `${run.stdout ?? ''}${run.stderr ?? ''}`.trim();
  if (run.status === 0) return { problems: [], summary: /\(([^()]*)\)\s*$/.exec(said)?.[1] ?? said };
  return {
    problems: [said || `dependency-cruiser failed (${run.error?.message ?? `exit ${run.status}`})`],
    summary: '',
  };
}

let failed = false;
for (const [side, check] of [
  ['native', nativeCheck],
  ['page', pageCheck],
]) {
  if (only && only !== side) continue;
  const { problems, summary } = check();
  if (problems.length === 0) {
    console.log(`${side}: no dependency cycles (${summary})`);
    continue;
  }
  failed = true;
  console.log(`${side}: dependency cycles found:\n${problems.join('\n')}`);
}
process.exit(failed ? 1 : 0);
