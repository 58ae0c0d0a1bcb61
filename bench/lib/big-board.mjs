// Large boards as a user grows them, for the benches that open, pan and save them in the real
// window and in Chromium: seeded trees of fan-out 4 with short texts, one card in twenty folded
// (over its last row of kids), laid out downwards by the app's own layout as the first open of
// a board would, written as the store writes a board file. Laying out 50k cards takes half a
// minute, so each board's text is kept in the system's temporary folder once made.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { generateBoard, makeRng } from '../../tests/page/fixtures/board-gen.js';
import { layoutBoard, writePatches, resolveSpacing } from '../../dist-app/src/layout/layout.js';

export const FOLDED = 0.05;
const VERSION = 1; // of the recipe below: a cached board of another version is made again

/** A laid-out board of `size` cards; the same seed and size always give the same board. */
export function bigBoard(size, seed = 26) {
  const doc = generateBoard({ seed, size, fanout: 4, depth: 7, roots: 1, media: 0 });
  const rng = makeRng(seed * 31 + 7);
  const nodes = doc.nodes;
  const overLeaves = Object.values(nodes).filter((n) => n.kids.length && n.kids.every((k) => !nodes[k].kids.length));
  const want = Math.round(size * FOLDED);
  for (let i = 0; i < want && overLeaves.length; i++)
    overLeaves.splice(rng.int(overLeaves.length), 1)[0].collapsed = true;
  doc.settings.name = `${size} cards`;
  const measure = () => ({ w: 180, h: 44 });
  writePatches(doc, layoutBoard(doc, 'down', { measure, spacing: resolveSpacing(undefined) }));
  return doc;
}

export const boardText = (doc) => `${JSON.stringify(doc, null, 2)}\n`;

/** The board's file text and identity, made once per size and seed on this machine. */
export function bigBoardFile(size, seed = 26) {
  const cache = path.join(os.tmpdir(), `vantrel-bench-board-v${VERSION}-${seed}-${size}.json`);
  let text = null;
  try {
    text = fs.readFileSync(cache, 'utf8');
  } catch {
    text = boardText(bigBoard(size, seed));
    fs.writeFileSync(`${cache}.part`, text);
    fs.renameSync(`${cache}.part`, cache);
  }
  const id = /"id": "([0-9a-f]{32})"/.exec(text)[1];
  return { text, id, name: `${id}.vantrel.json` };
}

/**
 * Writes the board into a runtime home as its board file; answers the board's identity. With
 * `compact`, the file is the same board written as JSON without spaces, as another program
 * might write it: not the text the app writes, so the app's first save writes the whole file.
 */
export function writeBigBoard(home, size, seed = 26, { compact = false } = {}) {
  const board = bigBoardFile(size, seed);
  fs.mkdirSync(home, { recursive: true });
  fs.writeFileSync(path.join(home, board.name), compact ? JSON.stringify(JSON.parse(board.text)) : board.text);
  return board.id;
}
