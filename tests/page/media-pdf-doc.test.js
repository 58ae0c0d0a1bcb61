import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import * as P from '../../dist-app/src/media/media-pdf-doc.js';
import { plainPdf, compressedPdf } from './lib/pdf_fixtures.js';

describe("reading a PDF's pages", () => {
  test('pages, boxes and inherited rotation', async () => {
    const meta = await P.parsePdfMeta(
      plainPdf({
        pages: [
          [612, 792],
          [792, 612],
          [612, 792],
        ],
        rotate: [0, 0, 90],
      }),
    );
    assert.deepEqual(meta, {
      pageCount: 3,
      page: { w: 612, h: 792 },
      pages: [
        { w: 612, h: 792 },
        { w: 792, h: 612 },
        { w: 792, h: 612 },
      ],
      compressed: false,
    });
  });
  test('a /Count of 12 with 3 page objects reports 12', async () => {
    assert.equal(
      (
        await P.parsePdfMeta(
          plainPdf({
            pages: [
              [1, 2],
              [1, 2],
              [1, 2],
            ],
            count: 12,
          }),
        )
      ).pageCount,
      12,
    );
  });
  test('a box inherited from the page tree', async () => {
    const meta = await P.parsePdfMeta(plainPdf({ pages: [null, null], inheritBox: [300, 400] }));
    assert.deepEqual(meta.pages, [
      { w: 300, h: 400 },
      { w: 300, h: 400 },
    ]);
  });
  test('pages only in compressed object streams', async () => {
    const meta = await P.parsePdfMeta(compressedPdf());
    assert.deepEqual(meta, {
      pageCount: 2,
      page: { w: 595, h: 842 },
      pages: [
        { w: 595, h: 842 },
        { w: 842, h: 595 },
      ],
      compressed: true,
    });
  });
  test('garbage reads as nothing, without throwing', async () => {
    assert.deepEqual(await P.parsePdfMeta(Buffer.from('%PDF-1.4 nothing here')), {
      pageCount: 0,
      page: null,
      pages: [],
      compressed: false,
    });
    assert.deepEqual(await P.parsePdfMeta(Buffer.from('%PDF /ObjStm stream\nnot zlib\nendstream')), {
      pageCount: 0,
      page: null,
      pages: [],
      compressed: false,
    });
    const loop = Buffer.from('1 0 obj << /Type /Pages /Kids [1 0 R] /Count 1 >> endobj', 'latin1');
    assert.equal((await P.parsePdfMeta(loop)).pageCount, 1);
  });
  test('turns and page shapes', () => {
    let r = 0;
    for (let i = 0; i < 4; i++) r = P.nextTurn(r);
    assert.equal(r, 0);
    assert.equal(P.nextTurn(271), 0);
    assert.deepEqual(P.displayBox({ w: 612, h: 792 }, 90), { w: 792, h: 612 });
    assert.equal(Math.round(P.paperHeight(612, null, 0)), 792);
    assert.equal(Math.round(P.paperHeight(792, { w: 612, h: 792 }, 270)), 612);
    assert.deepEqual(P.pageBoxOf({ pages: [], page: { w: 1, h: 2 } }, 5), { w: 1, h: 2 });
  });
  test('facts are read once per source; a cancelled reading answers null', async () => {
    let loads = 0;
    const load = async () => {
      loads += 1;
      return plainPdf();
    };
    const a = await P.describePdf('n1', 'src-a', load);
    const b = await P.describePdf('n2', 'src-a', load);
    assert.equal(a, b);
    assert.equal(loads, 1);
    const pending = P.describePdf('n3', 'src-b', load);
    P.cancelPdf('n3');
    assert.equal(await pending, null);
    P.cancelAllPdf();
    assert.equal(await P.describePdf('n4', 'src-c', async () => null), null);
  });
});

import * as V from '../../dist-app/src/media/media-pdf.js';

describe("the PDF interior's rules", () => {
  test('chip, sharpness and wheel travel', () => {
    assert.equal(V.chipText(2, 5), '2 / 5');
    assert.equal(V.chipText(3, 0), '3');
    assert.equal(V.chipText(1, 5, false), '…');
    assert.deepEqual([200, 320, 321, 640, 641, 2000].map(V.sharpness), [4, 4, 2, 2, 1, 1]);
    let sum = 0;
    const steps = [];
    for (const e of [
      { deltaY: 60, deltaMode: 0 },
      { deltaY: 60, deltaMode: 0 },
      { deltaY: -1, deltaMode: 1 },
      { deltaY: -0.1, deltaMode: 2 },
    ]) {
      const out = V.wheelStep(sum, e);
      sum = out.sum;
      steps.push(out.turn);
    }
    assert.deepEqual(steps, [0, 1, -1, 0]);
  });
});
