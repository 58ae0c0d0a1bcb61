// The tutorial's lesson table, its pictures and sounds among the page files, and the scrubbing
// of personal folder names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  TUTORIAL,
  TOUR_SOUNDS,
  scrubPersonal,
  PLACEHOLDER_ACCOUNT,
} from '../../dist-app/src/settings/tutorial-section.js';

const APP = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../dist-app');

// Lesson id, picture, natural size, boxes, pins.
const LESSONS = [
  ['where-things-live', 'the-app.png', 1258, 802, 4, 0],
  ['around-the-board', 'the-board.png', 1258, 802, 5, 1],
  ['the-grid', 'the-grid.png', 724, 1624, 7, 0],
  ['a-card-of-your-own', 'a-card.png', 483, 378, 3, 2],
  ['folding-a-branch', 'folding-a-branch.png', 1258, 802, 2, 1],
  ['pinning-a-card', 'a-pinned-card.png', 850, 220, 1, 1],
  ['the-line-between-two-cards', 'the-line-menu.png', 1350, 764, 3, 0],
  ['auto-colour-a-branch', 'auto-colour.png', 1258, 802, 2, 0],
  ['tray-buttons', 'the-tray.png', 726, 192, 0, 11],
  ['inspector-rows', 'the-inspector.png', 896, 1412, 0, 9],
  ['node-browser', 'the-node-browser.png', 880, 724, 2, 6],
  ['where-projects-live', 'saving-folder.png', 1804, 326, 2, 0],
  ['writing-a-memory', 'memory-row.png', 870, 610, 4, 0],
  ['who-else-writes-memory', 'memories-browser.png', 1258, 802, 0, 0],
  ['what-a-companion-is', 'companion-helix.png', 1258, 802, 0, 0],
  ['the-ai-seat', 'ai-panel-tabs.png', 1258, 802, 0, 0],
  ['it-travels-in-the-file', 'memory-travels.png', 1258, 802, 0, 0],
];

test('chapters, lessons, pictures and marks as the table gives them', () => {
  assert.equal(TUTORIAL.version, 1);
  assert.equal(TUTORIAL.shotRoot, 'tutorial/');
  assert.deepEqual(
    TUTORIAL.chapters.map((c) => c.id),
    [
      'around-the-app',
      'the-board',
      'the-card',
      'the-tray',
      'the-inspector',
      'the-node-browser',
      'where-things-are-kept',
    ],
  );
  const lessons = TUTORIAL.chapters.flatMap((c) => c.lessons);
  assert.deepEqual(
    lessons.map((l) => [
      l.id,
      l.shot.file,
      l.shot.w,
      l.shot.h,
      l.notes.filter((n) => n.kind === 'box').length,
      l.notes.filter((n) => n.kind === 'pin').length,
    ]),
    LESSONS,
  );
  for (const l of lessons) {
    assert.ok(l.shot.alt && l.shot.from && l.body.length > 0, l.id);
    for (const n of l.notes) {
      for (const v of [n.x, n.y, ...(n.kind === 'box' ? [n.w, n.h] : [])])
        assert.ok(v >= 0 && v <= 1 && Number(v.toFixed(4)) === v, `${l.id}: ${v}`);
      if (n.kind === 'box') assert.ok(n.x + n.w <= 1.0001 && n.y + n.h <= 1.0001, `${l.id}: a box inside its picture`);
      assert.ok(n.text.length > 0);
    }
  }
  const first = lessons[0];
  assert.deepEqual(
    first.notes.map((n) => [n.x, n.y, n.w, n.h]),
    [
      [0, 0, 1, 0.0499],
      [0.4308, 0.6758, 0.1049, 0.0527],
      [0.4114, 0.866, 0.1773, 0.0287],
      [0.6502, 0.0499, 0.3498, 0.8803],
    ],
  );
});

// A PNG's width and height, from its header.
function pngSize(file) {
  const b = fs.readFileSync(file);
  assert.equal(b.subarray(1, 4).toString('latin1'), 'PNG', file);
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}

test('every picture is a page file of its natural size, made by its capture script; the four tour sounds are there', () => {
  for (const [, file, w, h] of LESSONS) {
    assert.deepEqual(pngSize(path.join(APP, 'tutorial', file)), [w, h], file);
  }
  const scripts = path.resolve(APP, '../tools/tutorial/shots');
  for (const l of TUTORIAL.chapters.flatMap((c) => c.lessons))
    assert.ok(fs.existsSync(path.join(scripts, l.shot.from)), l.shot.from);
  for (const name of TOUR_SOUNDS) {
    const bytes = fs.readFileSync(path.join(APP, 'sound', name));
    assert.ok(bytes.length > 1000, name);
    assert.ok(
      bytes.subarray(0, 3).toString('latin1') === 'ID3' || (bytes[0] === 0xff && (bytes[1] & 0xe0) === 0xe0),
      `${name} is an MP3`,
    );
  }
});

test('scrubPersonal replaces the account name of a Windows home path and keeps the rest', () => {
  const table = [
    ['C:\\Users\\marta.k\\Documents\\Vantrel', `C:\\Users\\${PLACEHOLDER_ACCOUNT}\\Documents\\Vantrel`],
    ['see d:/Users/Bob Smith/x', `see d:/Users/${PLACEHOLDER_ACCOUNT} Smith/x`],
    ['"C:\\Users\\ann"', `"C:\\Users\\${PLACEHOLDER_ACCOUNT}"`],
    ['C:\\users\\ann\\x', 'C:\\users\\ann\\x'],
    ['/home/ann/boards', '/home/ann/boards'],
    ['E:\\Users\\a|b', `E:\\Users\\${PLACEHOLDER_ACCOUNT}|b`],
  ];
  for (const [input, want] of table) assert.equal(scrubPersonal(input), want, input);
  assert.equal(scrubPersonal(null), '');
});
