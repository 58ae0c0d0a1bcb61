import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  SIZE_LIMITS,
  HANDLE_PX,
  ASPECT_LOCKED_TYPES,
  normalizeSide,
  normalizeScale,
  readBox,
  readScale,
  cardFootprint,
  isAspectLocked,
  drawnSize,
  belowFloor,
  pushesPastCeiling,
  anchorsToBar,
  anchorRect,
  scaleBox,
  scaleCard,
  textAreaLimits,
  fitScaleFor,
  contentAreaOf,
  handleAnchors,
} from '../../dist-app/src/interaction/node-size.js';

const image = (extra = {}) => ({ type: 'image', payload: { src: 'a.png' }, ...extra });

test('limits and normalising', () => {
  assert.deepEqual(
    { ...SIZE_LIMITS },
    { minW: 72, maxW: 10000, minH: 28, maxH: 10000, minScale: 0.01, maxScale: 512, autoW: 180, autoH: 44 },
  );
  assert.equal(HANDLE_PX, 10);
  assert.deepEqual([...ASPECT_LOCKED_TYPES], ['image', 'video', 'pdf']);
  const sides = [
    [12.6, 13],
    [20000, 10000],
    [0, 0],
    [-5, 0],
    [0.4, 0],
    ['100', 0],
    [NaN, 0],
    [Infinity, 0],
    [null, 0],
  ];
  for (const [v, want] of sides) assert.equal(normalizeSide(v), want, String(v));
  const scales = [
    [1000, 512],
    [0.001, 0.01],
    [-1, 0],
    [0, 0],
    [1.23456, 1.235],
    ['2', 0],
    [NaN, 0],
  ];
  for (const [v, want] of scales) assert.equal(normalizeScale(v), want, String(v));
  assert.deepEqual(readBox({ boxW: 200.2, boxH: -1 }), { w: 200, h: 0 });
  assert.deepEqual([readScale({}), readScale({ boxScale: 0 }), readScale({ boxScale: 2 })], [1, 1, 2]);
});

test('footprint', () => {
  assert.deepEqual(cardFootprint({ boxW: 300 }, { w: 250, h: 60 }), { w: 250, h: 60 });
  assert.deepEqual(cardFootprint({ boxW: 300 }, { w: 250, h: 0 }), { w: 300, h: 28 });
  assert.deepEqual(cardFootprint({}, null, { w: 180, h: 44 }), { w: 180, h: 44 });
  assert.deepEqual(cardFootprint({ boxH: 90 }, undefined, { w: 0, h: 0 }), { w: 1, h: 90 });
});

test('aspect lock and bar anchoring', () => {
  const cases = [
    // node, locked, anchors to bar, anchors with bar hidden
    [image(), true, true, false],
    [{ type: 'image', payload: { assetRef: 'media/ab' } }, true, true, false],
    [{ type: 'image', payload: { src: '' } }, false, false, false],
    [{ type: 'pdf' }, false, false, false],
    [{ type: 'voice' }, false, true, false],
    [{ type: 'video', payload: { src: 'v.mp4' } }, true, true, false],
    [{ type: 'concept', payload: { src: 'x' } }, false, false, false],
    [null, false, false, false],
  ];
  for (const [node, locked, bar, hidden] of cases) {
    assert.equal(isAspectLocked(node), locked, JSON.stringify(node));
    assert.equal(anchorsToBar(node), bar, JSON.stringify(node));
    assert.equal(anchorsToBar(node, false), hidden);
  }
});

test('drawn size of a write', () => {
  const cases = [
    [{}, {}, { w: 180, h: 44, scale: 1 }],
    [{ boxScale: 2 }, {}, { w: 360, h: 88, scale: 2 }],
    [{ boxW: 300, boxH: 100, boxScale: 2 }, {}, { w: 300, h: 100, scale: 2 }],
    [{ boxW: 300 }, { boxW: 0 }, { w: 180, h: 44, scale: 1 }],
    [{ boxW: 300, boxScale: 3 }, { boxScale: -1 }, { w: 300, h: 44, scale: 1 }],
    [{}, { boxW: 500, boxScale: 1.5 }, { w: 500, h: 66, scale: 1.5 }],
    [image({ boxW: 400 }), {}, { w: 400, h: Infinity, scale: 1 }],
  ];
  for (const [node, patch, want] of cases)
    assert.deepEqual(drawnSize(node, patch), want, JSON.stringify([node, patch]));
});

test('floor and ceiling checks', () => {
  const floor = [
    [{ w: 72, h: 28 }, false],
    [{ w: 71, h: 28 }, true],
    [{ w: 72, h: 27.9 }, true],
    [{ w: 'x', h: 30 }, true],
    [null, true],
    [{ w: 100, h: Infinity }, false],
    [{ w: NaN, h: 30 }, true],
  ];
  for (const [size, want] of floor) assert.equal(belowFloor(size), want, JSON.stringify(size));
  const ceiling = [
    [{ w: 9000, h: 50 }, { w: 10001, h: 50 }, true],
    [{ w: 12000, h: 50 }, { w: 11000, h: 50 }, false],
    [{ w: 12000, h: 50 }, { w: 12000, h: 50 }, false],
    [{ w: 100, h: 9999 }, { w: 100, h: 10500 }, true],
    [{ w: 100, h: Infinity }, { w: 200, h: Infinity }, false],
  ];
  for (const [a, b, want] of ceiling) assert.equal(pushesPastCeiling(a, b), want, JSON.stringify([a, b]));
});

test('cable anchor box', () => {
  const box = { x: 100, y: 50, w: 200, h: 120 };
  const cases = [
    [undefined, box],
    [
      { top: 90, h: 30, left: 0, w: 200 },
      { x: 100, y: 140, w: 200, h: 30 },
    ],
    [
      { top: 90, h: 30, left: 20, w: 150 },
      { x: 120, y: 140, w: 150, h: 30 },
    ],
    [
      { top: 90, h: 30, left: 20, w: 500 },
      { x: 100, y: 140, w: 200, h: 30 },
    ],
    [
      { top: 90, h: 30, left: -5, w: 100 },
      { x: 100, y: 140, w: 200, h: 30 },
    ],
    [
      { top: 90, h: 30 },
      { x: 100, y: 140, w: 200, h: 30 },
    ],
    [{ top: 90, h: 0, left: 0, w: 200 }, box],
    [{ top: 90, h: 200, left: 0, w: 200 }, box],
    [{ top: 122, h: 10, left: 0, w: 200 }, box],
    [{ top: -25, h: 10, left: 0, w: 200 }, box],
    [
      { top: -20, h: 10, left: 0, w: 200 },
      { x: 100, y: 30, w: 200, h: 10 },
    ],
  ];
  for (const [bar, want] of cases) assert.deepEqual(anchorRect(box, bar), want, JSON.stringify(bar));
});

test('corner scaling', () => {
  const start = { x: 10, y: 20, w: 180, h: 44, scale: 1 };
  assert.deepEqual(scaleBox(start, 'se', { x: 90, y: 0 }), { x: 10, y: 20, w: 270, h: 66, scale: 1.5, factor: 1.5 });
  assert.deepEqual(scaleBox(start, 'nw', { x: -90, y: 0 }), { x: -80, y: -2, w: 270, h: 66, scale: 1.5, factor: 1.5 });
  // The axis that changes more leads; the vertical axis only when strictly more.
  assert.equal(scaleBox(start, 'se', { x: 18, y: 22 }).factor, 1.5);
  assert.equal(scaleBox({ w: 100, h: 100 }, 'se', { x: 10, y: 10 }).factor, 1.1);
  assert.equal(scaleBox({ w: 100, h: 100 }, 'se', { x: 10, y: -10 }).factor, 1.1);
  // Shrinking stops at the floor of 72 x 28.
  const small = scaleBox(start, 'se', { x: -170, y: 0 });
  assert.ok(small.w >= 72 && small.h >= 28);
  assert.ok(Math.abs(small.factor - 28 / 44) < 1e-12, 'the height floor binds first');
  assert.deepEqual([small.w, small.h], [115, 28]);
  // Growing stops at 10000 / 9000 of a 9000-wide card.
  const wide = scaleBox({ w: 9000, h: 100, scale: 1 }, 'se', { x: 9000, y: 0 });
  assert.equal(wide.factor, 1.111);
  assert.equal(wide.w, 9999);
  // Scale floor: a card at scale 0.02 cannot shrink below 0.01.
  assert.equal(scaleBox({ w: 1000, h: 1000, scale: 0.02 }, 'se', { x: -900, y: 0 }).scale, 0.01);
  // No legal range: the ceiling wins.
  const stuck = scaleBox({ w: 9000, h: 20, scale: 1 }, 'se', { x: 100, y: 0 });
  assert.equal(stuck.factor, 1.111);
  // Missing start values read as the floor box at scale 1.
  assert.deepEqual(scaleBox({}, 'se', { x: 72, y: 0 }), { x: 0, y: 0, w: 144, h: 56, scale: 2, factor: 2 });
});

test('card scaling by a factor', () => {
  assert.deepEqual(scaleCard({}, 1.5), { w: 0, h: 0, scale: 1.5, factor: 1.5 });
  assert.deepEqual(scaleCard({ boxW: 200, boxH: 50, boxScale: 2 }, 0.5), { w: 112, h: 28, scale: 1.12, factor: 0.56 });
  assert.deepEqual(scaleCard({ boxW: 200, boxH: 50, boxScale: 2 }, 1.5), { w: 300, h: 75, scale: 3, factor: 1.5 });
  assert.deepEqual(scaleCard({ boxW: 300 }, -2), { w: 300, h: 0, scale: 1, factor: 1 });
  const pic = scaleCard(image({ boxW: 400, boxH: 300 }), 2);
  assert.deepEqual(pic, { w: 800, h: 0, scale: 2, factor: 2 }, 'an aspect-locked card keeps its height automatic');
  // An automatic card is bounded by its automatic size at its scale.
  assert.equal(scaleCard({}, 0.1).factor, 28 / 44);
  assert.equal(scaleCard(image(), 0.1).factor, 0.4, 'no automatic height for an aspect-locked card');
  assert.equal(scaleCard({ boxScale: 50 }, 10).factor, Math.floor((10000 / (180 * 50)) * 1000) / 1000);
});

test('text area limits', () => {
  assert.deepEqual(textAreaLimits(null, null), { maxW: 1080, maxH: 264 });
  assert.deepEqual(textAreaLimits({ w: 2000, h: 600 }, { w: 100, h: 10 }), { maxW: 2000, maxH: 600 });
  assert.deepEqual(textAreaLimits({ w: 200, h: 50 }, { w: 400, h: 100 }), { maxW: 2400, maxH: 600 });
  assert.deepEqual(textAreaLimits({ w: 200, h: 50 }, { w: 4000, h: 4000 }), { maxW: 10000, maxH: 10000 });
});

test('fitting the scale', () => {
  assert.equal(
    fitScaleFor(() => false),
    null,
  );
  assert.equal(
    fitScaleFor(() => true),
    512,
  );
  assert.equal(fitScaleFor(null), null);
  for (const limit of [0.01, 0.5, 1.2345, 3.3339, 100, 511.9]) {
    const fits = (s) => s <= limit;
    const got = fitScaleFor(fits);
    assert.ok(fits(got), `${limit}: the answer ${got} must itself fit`);
    assert.ok(limit - got < 0.002, `${limit}: ${got} is close to the largest fit`);
  }
});

test('content area and grips', () => {
  assert.deepEqual(contentAreaOf({ x: 10, y: 20, w: 100, h: 40 }, 8), { x: 18, y: 28, w: 84, h: 24 });
  assert.deepEqual(contentAreaOf({ x: 0, y: 0, w: 10, h: 10 }, { left: 4, right: 8, top: 1 }), {
    x: 4,
    y: 1,
    w: 0,
    h: 9,
  });
  assert.deepEqual(
    handleAnchors({ w: 180, h: 44 }).map((a) => [a.handle, a.x, a.y]),
    [
      ['nw', 0, 0],
      ['ne', 180, 0],
      ['se', 180, 44],
      ['sw', 0, 44],
    ],
  );
});
