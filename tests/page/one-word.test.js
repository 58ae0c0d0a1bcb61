// One word per thing: a card on the board is called by the one word its surface's own given
// texts use most there ("card" in menus, the inspector, settings, the tutorial and the history;
// "node" on the tray, the radar and the frame around the board). This scans the texts the page
// shows in each of those places and fails on the other word, outside the given texts that keep
// it as written.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const SRC = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../dist-app/src');

// Each string, template or not, of a module's source, with each `${…}` read as "{}". Comments
// and regular expressions are skipped.
export function stringsOf(source) {
  const out = [];
  let i = 0;
  let last = ''; // the last significant character outside strings and comments
  const n = source.length;
  function readQuoted(q) {
    let text = '';
    i += 1;
    while (i < n && source[i] !== q) {
      if (source[i] === '\\') {
        text += source[i + 1] ?? '';
        i += 2;
        continue;
      }
      if (q === '`' && source[i] === '$' && source[i + 1] === '{') {
        i += 2;
        skipExpression();
        text += '{}';
        continue;
      }
      text += source[i];
      i += 1;
    }
    i += 1;
    out.push(text);
  }
  // Inside `${…}`: to the matching brace, reading nested strings as strings.
  function skipExpression() {
    let depth = 1;
    while (i < n && depth > 0) {
      const c = source[i];
      if (c === "'" || c === '"' || c === '`') {
        readQuoted(c);
        continue;
      }
      if (c === '{') depth += 1;
      else if (c === '}') depth -= 1;
      i += 1;
    }
  }
  while (i < n) {
    const c = source[i];
    if (c === '/' && source[i + 1] === '/') {
      while (i < n && source[i] !== '\n') i += 1;
      continue;
    }
    if (c === '/' && source[i + 1] === '*') {
      const end = source.indexOf('*/', i + 2);
      i = end < 0 ? n : end + 2;
      continue;
    }
    if (c === "'" || c === '"' || c === '`') {
      readQuoted(c);
      last = 'a';
      continue;
    }
    if (c === '/' && (last === '' || '(,=:[!&|?{};+-*%<>~^'.includes(last))) {
      // A regular expression: to its closing slash, outside a character class.
      let inClass = false;
      i += 1;
      while (i < n && (source[i] !== '/' || inClass) && source[i] !== '\n') {
        if (source[i] === '\\') i += 1;
        else if (source[i] === '[') inClass = true;
        else if (source[i] === ']') inClass = false;
        i += 1;
      }
      i += 1;
      last = 'a';
      continue;
    }
    if (!/\s/.test(c)) last = /[A-Za-z0-9_$)\]]/.test(c) ? (/[A-Za-z]/.test(c) ? wordEnd() : 'a') : c;
    i += 1;
  }
  // After `return` or `typeof` a slash starts a regular expression.
  function wordEnd() {
    let j = i;
    while (j > 0 && /[A-Za-z]/.test(source[j - 1])) j -= 1;
    const word = source.slice(j, i + 1);
    return word === 'return' || word === 'typeof' ? '(' : 'a';
  }
  return out;
}

// A string a person reads: words with spaces between them, not a class list, key or selector.
const readable = (s) =>
  /[A-Za-z]{2,} +[A-Za-z{]/.test(s) && !/^[a-z0-9-]+( [a-z0-9-]+)+$/.test(s) && !/[.#]\w+[ >]/.test(s);

// The given texts a place keeps with the other word, "{}" for a part filled in.
const PLACES = [
  {
    place: 'menus',
    files: ['menu/menus.js', 'menu/board', 'menu/menu-dialog.js'],
    word: 'card',
    kept: [
      'Slice node — 1 card becomes a root',
      'Slice node — {} cards become roots',
      '{} nodes selected',
      'Delete {} nodes',
      'Add node here',
    ],
  },
  {
    place: 'the inspector',
    files: ['inspector'],
    word: 'card',
    kept: [
      'How should this node be judged?',
      'Open the memory browser, filtered to this node',
      'No notes on this node yet. A note travels in the project file and the assistant reads it every turn.',
      '{} on this node',
      'That attachment is no longer on this node.',
      'Take this attachment off the node. The file itself is not deleted.',
      'No companion links on this node.',
      'Nothing is attached to this node.',
      'Saved a copy to "{}". The attachment is still on the node.',
      'Saved a copy of "{}". The attachment is still on the node.',
      '"{}" is no longer attached to this node. {} puts it back.',
      '{} {} added, one per node in this branch. {} takes all of them back in one step.',
    ],
  },
  {
    place: 'settings',
    files: ['settings'],
    word: 'card',
    kept: [
      'Node memories',
      'Search node memories…',
      'No node memories yet.',
      'Fly to this node and light this note',
      'That node is not on this board any more.',
      'Node spacing moved to the Arrange panel, beside the layout it changes. One control, one home.',
      // The tutorial names the panel by its name.
      'The Node browser',
      'The Node browser lists every card of the board as an indented tree, folded branches included. Click a row to go to its card.',
      'The Node browser listing the cards of a board as an indented tree.',
    ],
  },
  {
    place: 'the quick intro',
    files: ['tour'],
    word: 'card',
    kept: ['The Node browser.'],
  },
  {
    place: 'the history',
    files: [
      'history/history-panel.js',
      'history/history-panel-acts.js',
      'history/history-panel-rows.js',
      'history/history-panel-words.js',
      'history/history-limits.js',
    ],
    word: 'card',
    kept: [
      'This is the one that costs you smoothness. The sidecar is rewritten in full on every commit, so a bigger ceiling means a longer write inside the next drag — the move-node stutter, coming back later rather than never.',
    ],
  },
  {
    place: 'the tray',
    files: ['tray'],
    word: 'node',
    kept: [
      'This card will be free to move again, and layouts will move it. Undo puts the pin back.',
      '{} works on cards. The shelf a shape brings up offers smaller, pin, delete and bigger — the four acts both kinds share.',
      'tray: needs the renderer (camera + card sizes)',
    ],
  },
  {
    place: 'the frame',
    files: ['chrome'],
    word: 'node',
    kept: ['This one did not touch a card, so there is nowhere to go.', 'That entry did not touch a card.'],
  },
  {
    place: 'the radar',
    files: [
      'radar/radar.js',
      'radar/radar-view.js',
      'radar/radar-state.js',
      'radar/radar-pointer.js',
      'radar/radar-map.js',
      'radar/radar-drop.js',
    ],
    word: 'node',
    kept: [],
  },
];

const other = (word) => (word === 'card' ? /\bnodes?\b/i : /\bcards?\b/i);

function filesOf(entry) {
  const full = path.join(SRC, entry);
  if (!fs.statSync(full).isDirectory()) return [full];
  return fs
    .readdirSync(full, { recursive: true })
    .filter((f) => f.endsWith('.js'))
    .map((f) => path.join(full, f));
}

test('the string reader finds strings and templates, and skips comments and patterns', () => {
  const source = [
    "// a card's comment with 'quotes'",
    "const a = 'one node'; /* the node's */",
    'const b = `Delete ${n} nodes ${x ? `a ${y}` : "b"}`;',
    "const re = /'node'/g; const c = x / 2 / y; const d = \"it's\";",
    'function f() { return /"/.test(s); }',
  ].join('\n');
  assert.deepEqual(stringsOf(source), ['one node', 'a {}', 'b', 'Delete {} nodes {}', "it's"]);
});

test('each place calls a card by its own one word outside the given texts it keeps', () => {
  const found = [];
  const unused = [];
  for (const { place, files, word, kept } of PLACES) {
    const keep = new Set(kept);
    const met = new Set();
    for (const file of files.flatMap(filesOf)) {
      for (const s of stringsOf(fs.readFileSync(file, 'utf8'))) {
        if (!readable(s) || !other(word).test(s)) continue;
        if (keep.has(s)) met.add(s);
        else found.push(`${place} (${path.relative(SRC, file)}): ${s}`);
      }
    }
    unused.push(...kept.filter((k) => !met.has(k)).map((k) => `${place}: ${k}`));
  }
  assert.deepEqual(found, []);
  // A kept text no longer shown there leaves the list, so the list keeps only what it must.
  assert.deepEqual(unused, []);
});
