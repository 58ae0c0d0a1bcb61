// The text, Word, zip and picture exports, checked against their formats and, where a real
// reader exists on the machine, by that reader (unzip, xmllint).
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import * as M from '../../dist-app/src/model/model.js';
import { createStore } from '../../dist-app/src/store/store.js';
import { toMarkdown, toMermaid, mmid, toOPML, csvField, toCSV } from '../../dist-app/src/export/text.js';
import { parseOutline, applyOutline, canHaveChildren } from '../../dist-app/src/export/outline.js';
import { zipStore, unzipStore, zipText, crc32 } from '../../dist-app/src/export/zip.js';
import { toDocxXml, toDocxBytes, DOCX_PARTS } from '../../dist-app/src/export/docx.js';
import { CARD_LINE, cardMetric, fitCardText, textWidth, wrapText } from '../../dist-app/src/export/card-metrics.js';
import { exportBounds, rasterSize, toSVG, shapeSVG } from '../../dist-app/src/export/raster.js';
import { toHTML, toPrintHTML } from '../../dist-app/src/export/html.js';

let scratch;
let restoreClock;
before(() => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-export-'));
  restoreClock = M.useEnvironment({ now: () => Date.UTC(2024, 0, 1) });
});
after(() => {
  fs.rmSync(scratch, { recursive: true, force: true });
  restoreClock();
});

const PALETTE = { bg: '#fff', card: '#eee', line: '#888', text: '#111', muted: '#666', edge: '#999' };

function card(id, extra = {}) {
  return { id, type: 'concept', text: id, kids: [], parentId: null, x: 0, y: 0, ...extra };
}

// r ─ a ─ c   (a collapsed)
//   └ b
// s
function sample(extra = {}) {
  const nodes = {
    r: card('r', { kids: ['a', 'b'], text: 'Root', status: 'doing', due: '2025-01-02' }),
    a: card('a', {
      parentId: 'r',
      kids: ['c'],
      collapsed: true,
      text: 'Say "hi" <now> & \u0001go',
      body: 'line one\nline two',
      y: 100,
    }),
    b: card('b', { parentId: 'r', text: '=SUM(A1)', x: 200, y: 100 }),
    c: card('c', { parentId: 'a', text: 'deep, child', y: 200 }),
    s: card('s', { text: 'Side', x: 500 }),
  };
  return { settings: { name: 'Trip \u0002plan', ...extra }, roots: ['r', 's'], nodes, shapes: {} };
}

function writeFile(name, data) {
  const file = path.join(scratch, name);
  fs.writeFileSync(file, data);
  return file;
}

function xmllint(file) {
  const run = spawnSync('xmllint', ['--noout', file], { encoding: 'utf8' });
  assert.equal(run.status, 0, `xmllint refused ${path.basename(file)}: ${run.stderr}`);
}

describe('text formats', () => {
  test('Markdown: heading, indented bullets with badges, bodies under their card', () => {
    const md = toMarkdown(sample());
    assert.equal(
      md,
      [
        '# Trip \u0002plan',
        '',
        '- Root (doing, due 2025-01-02)',
        '  - Say "hi" <now> & \u0001go',
        '      line one',
        '      line two',
        '    - deep, child',
        '  - =SUM(A1)',
        '- Side',
        '',
      ].join('\n'),
    );
    assert.equal(toMarkdown(sample(), { only: ['c'] }).split('\n')[2], '    - deep, child');
  });

  test('Mermaid: header by layout mode, ids, apostrophes, only drawn children linked', () => {
    const right = toMermaid(sample({ layoutMode: 'right' })).split('\n');
    assert.match(right[0], /^%% board layout: right — mermaid lays out its own graph; direction/);
    assert.equal(right[1], 'graph LR');
    const radial = toMermaid(sample({ layoutMode: 'circle' })).split('\n');
    assert.equal(radial[0], '%% board layout: circle — mermaid lays out its own graph and has no radial shape');
    assert.equal(radial[1], 'graph TD');
    assert.equal(toMermaid(sample()).split('\n')[0].includes('board layout: down'), true);
    assert.ok(right.includes(`  Na["Say 'hi' <now> & \u0001go"]`));
    assert.ok(right.includes('  Nc["deep, child"]'), 'collapsed cards are still written');
    assert.ok(right.includes('  Nr --> Na') && right.includes('  Na --> Nc'));
    const some = toMermaid(sample(), { only: ['r', 'b'] });
    assert.ok(!some.includes('Na') && some.includes('  Nr --> Nb'));
    assert.equal(mmid('n1.2'), 'Nn1_46_2');
    assert.equal(mmid('a-b c'), 'Na_45_b_32_c');
  });

  test('OPML: escaped, nested, forbidden controls stripped, read by xmllint', () => {
    const opml = toOPML(sample());
    const lines = opml.split('\n');
    assert.equal(lines[0], '<?xml version="1.0" encoding="UTF-8"?>');
    assert.equal(lines[2], '  <head><title>Trip plan</title></head>');
    assert.equal(lines[4], '    <outline text="Root">');
    assert.equal(lines[5], '      <outline text="Say &quot;hi&quot; &lt;now&gt; &amp; go" _note="line one');
    assert.equal(lines[6], 'line two">');
    assert.equal(lines[7], '        <outline text="deep, child"/>');
    assert.equal(lines[8], '      </outline>');
    assert.equal(lines[9], '      <outline text="=SUM(A1)"/>');
    assert.equal(lines[10], '    </outline>');
    assert.equal(lines[11], '    <outline text="Side"/>');
    assert.ok(opml.endsWith('  </body>\n</opml>\n'));
    xmllint(writeFile('board.opml', opml));
  });

  test('CSV: guarded formulas, quoting, CRLF rows', () => {
    const cases = [
      ['=SUM(A1)', "'=SUM(A1)"],
      ['+1', "'+1"],
      ['-x', "'-x"],
      ['@me', "'@me"],
      ['\tx', "'\tx"],
      ['a,b', '"a,b"'],
      ['say "x"', '"say ""x"""'],
      ['a\nb', '"a\nb"'],
      ['\rz', '"\'\rz"'],
      [null, ''],
      [3, '3'],
    ];
    for (const [value, expected] of cases) assert.equal(csvField(value), expected, JSON.stringify(value));
    const csv = toCSV(sample());
    assert.ok(csv.endsWith('\r\n'));
    const rows = csv.split('\r\n');
    assert.equal(rows[0], 'id,name,type,status,due,parent_id,depth,body,updated_iso');
    assert.equal(rows[1], 'r,Root,concept,doing,2025-01-02,,0,,');
    assert.equal(rows[2], `a,"Say ""hi"" <now> & \u0001go",concept,,,r,1,line one · line two,`);
    assert.equal(rows[4], "b,'=SUM(A1),concept,,,r,1,,");
    assert.equal(rows.length, 7);
  });
});

describe('outline import', () => {
  test('headings and lists give their depths', () => {
    const table = [
      [
        '# A\n## B\n- c\n  - d',
        [
          [0, 'A'],
          [1, 'B'],
          [2, 'c'],
          [3, 'd'],
        ],
      ],
      [
        '- a\n\t- b\n    - c\n- d',
        [
          [0, 'a'],
          [1, 'b'],
          [1, 'c'],
          [0, 'd'],
        ],
      ],
      [
        '1. one\n2) two\n   * three\n##  \n\n+ four',
        [
          [0, 'one'],
          [0, 'two'],
          [1, 'three'],
          [0, 'four'],
        ],
      ],
      [
        'plain\r\n  indented\r\n    more\n  back',
        [
          [0, 'plain'],
          [1, 'indented'],
          [2, 'more'],
          [1, 'back'],
        ],
      ],
      [
        '### Deep\n- x',
        [
          [2, 'Deep'],
          [3, 'x'],
        ],
      ],
      ['*\t\n   \n- \n', []],
    ];
    for (const [text, expected] of table) {
      assert.deepEqual(
        parseOutline(text).map((i) => [i.depth, i.text]),
        expected,
        JSON.stringify(text),
      );
    }
  });

  test('an OPML document is read by its outline elements, not line by line', () => {
    const opml = toOPML(sample());
    assert.deepEqual(
      parseOutline(opml).map((i) => [i.depth, i.text]),
      [
        [0, 'Root'],
        [1, 'Say "hi" <now> & go'],
        [2, 'deep, child'],
        [1, '=SUM(A1)'],
        [0, 'Side'],
      ],
    );
    const hand = `\uFEFF<?xml version="1.0"?>\n<!-- made elsewhere -->\n<opml version="1.0"><head><title>t</title></head><body>
      <outline text='A &amp; B'><outline text="&#x41;&#66;" type="x"></outline><outline title="no text"/></outline>
      <outline
        text="multi line attribute"/></body></opml>`;
    assert.deepEqual(
      parseOutline(hand).map((i) => [i.depth, i.text]),
      [
        [0, 'A & B'],
        [1, 'AB'],
        [0, 'multi line attribute'],
      ],
    );
  });

  test('applyOutline adds one step under the target, placed below it', () => {
    const doc = M.makeDoc('t');
    const store = createStore(doc);
    const root = doc.roots[0];
    const ids = applyOutline(store, root, parseOutline('# A\n## B\n- c\n  - d\nE'.replace('E', '# E')));
    assert.equal(ids.length, 5);
    const n = (id) => store.doc.nodes[id];
    assert.deepEqual(
      ids.map((id) => n(id).parentId),
      [root, ids[0], ids[1], ids[2], root],
    );
    assert.deepEqual([n(ids[0]).x, n(ids[0]).y], [24, 76]);
    assert.deepEqual([n(ids[1]).x, n(ids[1]).y], [48, 76 + 76 + 56]);
    assert.equal(store.log.all().at(-1).label, 'import 5 cards');
    assert.equal(store.log.all().length, 1);
    store.undo();
    assert.equal(Object.keys(store.doc.nodes).length, 1);
    const long = applyOutline(store, root, [{ depth: 0, text: 'x'.repeat(400) }]);
    assert.equal(n(long[0]).text.length, 300);
    assert.equal(store.log.all().at(-1).label, 'import 1 card');
  });

  test('applyOutline with the drawn sizes: tall cards push the next ones down and the whole import moves clear of the cards there', () => {
    const doc = M.makeDoc('t');
    const root = doc.roots[0];
    // A card already sits where the import would land.
    const there = M.makeNode(doc, { text: 'there', parentId: root, x: 0, y: 60 });
    const store = createStore(doc);
    const sizes = [
      { w: 280, h: 130 },
      { w: 200, h: 44 },
      { w: 280, h: 90 },
    ];
    const measure = (id) => (id === there.id ? { w: 400, h: 300 } : { w: 180, h: 44 });
    const items = [
      { depth: 0, text: 'tall' },
      { depth: 1, text: 'short' },
      { depth: 0, text: 'mid' },
    ];
    const ids = applyOutline(store, root, items, { sizeOf: (item, k) => sizes[k], measure });
    const boxes = ids.map((id, k) => ({ x: store.doc.nodes[id].x, y: store.doc.nodes[id].y, ...sizes[k] }));
    const walls = [
      { x: 0, y: 0, w: 180, h: 44 },
      { x: 0, y: 60, w: 400, h: 300 },
    ];
    const meet = (a, b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) assert.ok(!meet(boxes[i], boxes[j]), `imported cards ${i} and ${j}`);
      for (const w of walls) assert.ok(!meet(boxes[i], w), `imported card ${i} and the card there`);
    }
    assert.ok(boxes[1].y >= boxes[0].y + 130 + 12, 'the card after a tall one starts below it');
    assert.deepEqual(
      ids.map((id) => store.doc.nodes[id].x - boxes[0].x),
      [0, 24, 0],
      'the outline keeps its indents',
    );
    assert.equal(store.log.all().length, 1, 'one step');
  });

  test('refusals change nothing', () => {
    const doc = M.makeDoc('t');
    // The board is made before the store: a store refuses changes made around it.
    const pic = M.makeNode(doc, { type: 'image', parentId: null });
    const store = createStore(doc);
    const before = JSON.stringify(doc);
    assert.throws(
      () => applyOutline(store, 'nope', [{ depth: 0, text: 'x' }]),
      /^Error: The card that was going to hold the import is no longer on the board\.$/,
    );
    assert.throws(
      () => applyOutline(store, pic.id, [{ depth: 0, text: 'x' }]),
      /^Error: A image card holds a file, so it cannot take children\. Pick a concept card instead\.$/,
    );
    assert.throws(
      () => applyOutline(store, doc.roots[0], [{ depth: 0, text: '  ' }]),
      /^Error: There was nothing in that text to import\.$/,
    );
    assert.equal(JSON.stringify(doc), before);
    assert.equal(store.log.all().length, 0);
    assert.equal(canHaveChildren({ type: 'comment' }), true);
  });
});

describe('zip', () => {
  test('one entry: 111 bytes, its CRC, read by unzip and by our reader', () => {
    const bytes = zipStore([{ name: 'a.txt', bytes: 'abc' }]);
    assert.equal(bytes.length, 111);
    assert.equal(crc32('abc'), 0x352441c2);
    assert.equal(new DataView(bytes.buffer).getUint32(14, true), 0x352441c2);
    const file = writeFile('one.zip', bytes);
    execFileSync('unzip', ['-t', '-q', file]);
    assert.equal(execFileSync('unzip', ['-p', file, 'a.txt'], { encoding: 'utf8' }), 'abc');
    const back = unzipStore(bytes);
    assert.deepEqual(
      back.map((e) => [e.name, zipText(e)]),
      [['a.txt', 'abc']],
    );
  });

  test('many entries of every kind round-trip and pass unzip -t', () => {
    const entries = [
      { name: 'text/ü.txt', bytes: 'grüße\n' },
      { name: 'bin.dat', bytes: new Uint8Array([0, 255, 1, 2]) },
      { name: 'buf.dat', bytes: new Uint8Array([9, 8, 7]).buffer },
      { name: 'empty', bytes: '' },
    ];
    const bytes = zipStore(entries);
    execFileSync('unzip', ['-t', '-q', writeFile('many.zip', bytes)]);
    const back = unzipStore(bytes);
    assert.deepEqual(
      back.map((e) => e.name),
      entries.map((e) => e.name),
    );
    assert.equal(zipText(back[0]), 'grüße\n');
    assert.deepEqual([...back[1].bytes], [0, 255, 1, 2]);
    assert.deepEqual([...back[2].bytes], [9, 8, 7]);
    assert.equal(zipText({}), '');
  });

  test("a zip made by the system's zip tool with deflate is refused by name", () => {
    const dir = fs.mkdtempSync(path.join(scratch, 'z'));
    fs.writeFileSync(path.join(dir, 'big.txt'), 'compress me '.repeat(200));
    const file = path.join(dir, 'x.zip');
    const made = spawnSync('bsdtar', ['-a', '-cf', file, '-C', dir, 'big.txt']);
    assert.equal(made.status, 0);
    assert.throws(
      () => unzipStore(fs.readFileSync(file)),
      /^Error: "big\.txt" is compressed, and this reader only reads stored entries\.$/,
    );
  });

  test('refusals name what is wrong', () => {
    const good = zipStore([{ name: 'a.txt', bytes: 'abc' }]);
    const damaged = (at, value) => {
      const copy = good.slice();
      copy[at] = value;
      return copy;
    };
    const table = [
      [new Uint8Array(21), 'That file is too short to be a zip.'],
      [new Uint8Array(40), 'That file has no zip end-of-directory record.'],
      [damaged(35, 0x61 ^ 1), '"a.txt" failed its zip checksum, so the file is damaged.'],
      [damaged(38, 0), 'That zip central directory is damaged.'],
      [damaged(0, 0), '"a.txt" has no local header where the directory says it is.'],
    ];
    for (const [bytes, sentence] of table) {
      assert.throws(
        () => unzipStore(bytes),
        (e) => e.message === sentence,
        sentence,
      );
    }
    const zip64 = good.slice();
    new DataView(zip64.buffer).setUint16(111 - 22 + 10, 0xffff, true);
    assert.throws(() => unzipStore(zip64), /zip64 format, which this reader does not write or read\./);
    const short = good.slice();
    new DataView(short.buffer).setUint32(35 + 3 + 24, 9999, true);
    assert.throws(() => unzipStore(short), /^Error: "a\.txt" is truncated inside the zip\.$/);
    assert.throws(() => zipStore([]), /^Error: A zip with no entries is not a file anything can open\.$/);
    assert.throws(() => zipStore([{ name: '', bytes: 'x' }]), /^Error: A zip entry with no name cannot be written\.$/);
  });
});

describe('Word document', () => {
  function deepBoard() {
    const nodes = {};
    let parent = null;
    const ids = [];
    for (let d = 0; d <= 7; d++) {
      const id = `d${d}`;
      nodes[id] = card(id, { parentId: parent, text: `Level ${d}`, body: d === 7 ? 'first\n\n  second ' : '' });
      if (parent) nodes[parent].kids.push(id);
      parent = id;
      ids.push(id);
    }
    nodes.d0.status = 'todo';
    nodes.d0.source = 'ai';
    nodes.d1.text = "a\u0001b & 'q'";
    return { settings: { name: 'Deep' }, roots: ['d0'], nodes, shapes: {} };
  }

  test('headings to level 6, then indented paragraphs; body lines indented', () => {
    const xml = toDocxXml(deepBoard());
    assert.ok(xml.startsWith('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'));
    assert.ok(
      xml.includes(
        '<w:p><w:pPr><w:pStyle w:val="Title"/></w:pPr><w:r><w:t xml:space="preserve">Deep</w:t></w:r></w:p>',
      ),
    );
    assert.ok(
      xml.includes(
        '<w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t xml:space="preserve">Level 0</w:t></w:r><w:r><w:rPr><w:i/><w:color w:val="595959"/></w:rPr><w:t xml:space="preserve">  (todo, AI)</w:t></w:r>',
      ),
    );
    assert.ok(xml.includes('>ab &amp; &apos;q&apos;<'), 'controls dropped, quotes escaped');
    assert.ok(xml.includes('<w:pStyle w:val="Heading6"/></w:pPr><w:r><w:t xml:space="preserve">Level 5</w:t>'));
    assert.ok(xml.includes('<w:p><w:pPr><w:ind w:left="360"/></w:pPr><w:r><w:t xml:space="preserve">Level 6</w:t>'));
    assert.ok(xml.includes('<w:p><w:pPr><w:ind w:left="720"/></w:pPr><w:r><w:t xml:space="preserve">Level 7</w:t>'));
    assert.ok(xml.includes('<w:ind w:left="1440"/></w:pPr><w:r><w:t xml:space="preserve">first</w:t>'));
    assert.ok(xml.includes('<w:ind w:left="1440"/></w:pPr><w:r><w:t xml:space="preserve">  second</w:t>'));
    assert.ok(xml.includes('<w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1134"'));
  });

  test('the package is five parts in order, read by unzip, every part accepted by xmllint', () => {
    const bytes = toDocxBytes(deepBoard());
    const file = writeFile('deep.docx', bytes);
    execFileSync('unzip', ['-t', '-q', file]);
    const parts = unzipStore(bytes);
    assert.deepEqual(
      parts.map((p) => p.name),
      DOCX_PARTS,
    );
    parts.forEach((p, i) => xmllint(writeFile(`part${i}.xml`, p.bytes)));
    const styles = zipText(parts[4]);
    assert.ok(
      styles.includes('w:styleId="Heading6"><w:name w:val="heading 6"/>') &&
        styles.includes('<w:outlineLvl w:val="5"/>'),
    );
  });
});

describe('card metrics', () => {
  test('glyph widths and wrapping', () => {
    assert.equal(textWidth('il'), 0.5 * 13);
    assert.equal(textWidth('m', 10), 9.6);
    assert.equal(textWidth('中'), 13);
    assert.deepEqual(wrapText('  ', 100), ['']);
    assert.deepEqual(wrapText('aaaa eeee', 4 * 0.54 * 13 + 1), ['aaaa', 'eeee']);
    assert.deepEqual(wrapText('mmmmmm', 2 * 0.96 * 13 + 1), ['mm', 'mm', 'mm']);
    assert.deepEqual(wrapText('ab     cd', 2 * 0.54 * 13 + 1), ['ab', 'cd']);
  });

  test('one card, no box: label width plus padding, held to the range; one line is 39 high', () => {
    assert.deepEqual(cardMetric({ text: 'Hi' }), { w: 132, h: 39 });
    const mid = cardMetric({ text: 'm'.repeat(15) });
    assert.equal(mid.w, Math.ceil(15 * 0.96 * 13 + 16));
    assert.equal(mid.h, 39);
    assert.equal(cardMetric({ text: 'm'.repeat(40) }).w, 280);
    assert.deepEqual(cardMetric({ text: 'Hi', boxW: 400, boxH: 10 }), { w: 400, h: 39 });
    assert.deepEqual(cardMetric({ text: 'Hi' }, { w: 150.4, h: 80.6 }), { w: 151, h: 81 });
    // A card the board drew narrower and lower than the glyph table guesses is pictured at its
    // drawn size, so it covers none of its neighbours; an authored size still wins.
    const long = { text: 'm'.repeat(60) };
    assert.ok(cardMetric(long).h > 60, 'the guess wraps into several lines');
    assert.deepEqual(cardMetric(long, { w: 200, h: 60 }), { w: 200, h: 60 });
    assert.deepEqual(cardMetric({ ...long, boxW: 250, boxH: 80 }, { w: 200, h: 60 }), { w: 250, h: 80 });
  });

  test('a long label keeps six lines ending in an ellipsis; a short face holds nothing', () => {
    const long = { text: 'm'.repeat(300) };
    const size = cardMetric(long);
    assert.deepEqual(size, { w: 280, h: 16 + 6 * CARD_LINE + 4 });
    const face = fitCardText(long, size);
    assert.equal(face.lines.length, 6);
    assert.ok(face.lines[5].endsWith('…'));
    assert.ok(textWidth(face.lines[5]) <= 280 - 16);
    assert.deepEqual(fitCardText({ text: 'x', status: 'doing' }, { w: 132, h: 30 }), { lines: [], status: '' });
    const two = fitCardText(
      { text: 'word '.repeat(40), status: 'a very long status '.repeat(5) },
      { w: 132, h: 16 + 2 * 19 + 4 },
    );
    assert.equal(two.lines.length, 2);
    assert.ok(two.lines[1].endsWith('…') && two.status.endsWith('…'));
  });
});

describe('pictures', () => {
  test('bounds: union of cards and turned shapes with the pad; folded branches left out', () => {
    const board = sample();
    board.shapes = { INS1: { id: 'INS1', shape: 'rectangle', x: -100, y: 0, w: 20, h: 40, rotation: 90, border: 2 } };
    const b = exportBounds(board, null, 60);
    assert.deepEqual(b.ids, ['r', 'a', 'b', 's']);
    assert.equal(b.minX, -110 - 60);
    assert.equal(b.minY, 0 - 60);
    assert.equal(b.w, Math.ceil(500 + 132 + 110 + 120));
    assert.equal(b.capped, false);
    assert.deepEqual(exportBounds({}, null, 60), { minX: 0, minY: 0, w: 1, h: 1, ids: [], capped: false });
    const only = exportBounds(board, null, 0, ['s']);
    assert.deepEqual([only.minX, only.w, only.ids], [500, 132, ['s']]);
    const measured = exportBounds(board, (id) => (id === 's' ? { w: 300, h: 90 } : null), 0);
    assert.equal(measured.w, 500 + 300 + 110, 'a card the board drew is pictured at the size it was drawn');
    const huge = { roots: ['a', 'b'], nodes: { a: card('a'), b: card('b', { x: 19900, y: 4900 }) } };
    assert.equal(exportBounds(huge, null, 0).capped, true);
  });

  test('a 20000 × 5000 picture is rasterised at 0.9 as 18000 × 4500', () => {
    assert.deepEqual(rasterSize(20000, 5000), { scale: 0.9, w: 18000, h: 4500 });
    assert.deepEqual(rasterSize(100, 50), { scale: 1, w: 100, h: 50 });
    const area = rasterSize(15000, 15000);
    assert.ok(area.w * area.h <= 180000000 && area.w === 13416);
  });

  test('SVG: cards, lines between drawn cards only, shapes in their bands, accepted by xmllint', () => {
    const board = sample();
    board.shapes = {
      INS1: {
        id: 'INS1',
        shape: 'highlight-region',
        x: 0,
        y: 0,
        w: 50,
        h: 30,
        border: 2,
        color: '#ff0000',
        above: false,
      },
      INS2: { id: 'INS2', shape: 'arrow', x: 10, y: 10, w: 40, h: 0, border: 3, above: true, rotation: 30 },
    };
    const svg = toSVG(board, { palette: PALETTE });
    xmllint(writeFile('board.svg', svg));
    assert.ok(svg.startsWith('<svg xmlns="http://www.w3.org/2000/svg" width='));
    assert.ok(svg.endsWith('</svg>\n'));
    assert.ok(!svg.includes('deep, child'), 'under a collapsed card');
    assert.ok(svg.includes('>Say &quot;hi&quot; &lt;now&gt; &amp; go<'));
    assert.equal((svg.match(/stroke-width="1\.5"/g) ?? []).length, 2);
    assert.ok(svg.indexOf('fill="#ff0000"') < svg.indexOf('stroke-width="1.5"'), 'below band before the lines');
    assert.ok(svg.lastIndexOf('rotate(30') > svg.lastIndexOf('<rect'), 'above band last');
    const some = toSVG(board, { palette: PALETTE, only: ['b', 's'] });
    assert.ok(
      !some.includes('stroke-width="1.5"') && !some.includes('#ff0000'),
      'no line to an unselected parent, no shapes',
    );
    assert.throws(
      () => toSVG(board, { palette: PALETTE, only: ['c'] }),
      /^Error: Nothing is selected, so there was no selection to picture\.$/,
    );
    assert.equal(shapeSVG(board, { palette: PALETTE, band: 'above' }).includes('#ff0000'), false);
  });

  test('HTML viewer and print page: names escaped, data cannot end the script, well-formed SVG inside', () => {
    const board = sample();
    board.settings.name = '<img src=x onerror=alert(1)>';
    board.nodes.s.text = '</script><script>alert(1)</script>';
    const html = toHTML(board, { palette: PALETTE });
    assert.ok(html.startsWith('<!doctype html>\n<html lang="en">'));
    assert.ok(
      html.includes('<div id="hud">&lt;img src=x onerror=alert(1)&gt; — read-only · drag to pan · wheel to zoom</div>'),
    );
    assert.ok(html.includes('<title>&lt;img src=x onerror=alert(1)&gt; — Vantrel</title>'));
    assert.equal((html.match(/<\/script>/g) ?? []).length, 1);
    assert.ok(html.includes('"t":"\\u003c/script>\\u003cscript>alert(1)\\u003c/script>"'));
    assert.ok(!html.includes('id="shp"'), 'no shapes, no shape layer');
    const records = JSON.parse(/var B=(.*);\n/.exec(html)[1]);
    assert.deepEqual(
      records.map((r) => r.i),
      ['r', 'a', 'b', 's'],
    );
    assert.deepEqual(records[1], {
      x: 0,
      y: 100,
      w: cardMetric(board.nodes.a).w,
      h: 39,
      t: 'Say "hi" <now> & \u0001go',
      s: '',
      b: 'line one\nline two',
      p: 'r',
      i: 'a',
    });
    const hostile = toHTML(board, { palette: { ...PALETTE, bg: 'red}</style><script>x()</script>' } });
    assert.ok(!hostile.includes('</style><script>x()'));
    const print = toPrintHTML(board, { palette: PALETTE });
    assert.ok(print.includes('<h1>&lt;img src=x onerror=alert(1)&gt;</h1><svg'));
    assert.ok(print.includes('@page{size:landscape;margin:10mm}'));
    assert.ok(!print.includes('<script'));
  });
});
