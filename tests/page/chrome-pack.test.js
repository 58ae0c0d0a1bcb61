import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normalizeGroup, packGroups, fitLabel, sweepMonotonic } from '../../dist-app/src/chrome/chrome-pack.js';

const GROUPS = [
  { key: 'menus', width: 120, compactWidth: 90, required: true },
  { key: 'name', width: 200, compactWidth: 120, priority: 5 },
  { key: 'panels', width: 100, compactWidth: 60, priority: 1 },
  { key: 'modes', width: 150, compactWidth: 80, priority: 1 },
];

test('groups take their defaults; keys are required and unique', () => {
  assert.deepEqual(
    { ...normalizeGroup({ key: ' a ', width: -5, compactWidth: 9, priority: 'x', required: 1 }, 2) },
    {
      key: 'a',
      width: 0,
      compactWidth: 0,
      priority: 0,
      required: false,
      order: 2,
    },
  );
  assert.equal(normalizeGroup({ key: 'b', width: 50 }, 0).compactWidth, 50);
  assert.equal(normalizeGroup({ key: 'b', width: 50, compactWidth: 80 }, 0).compactWidth, 50);
  assert.throws(() => packGroups({ groups: [{ width: 3 }] }), { message: 'chrome-pack: group 0 needs a key' });
  assert.throws(() => packGroups({ groups: [{ key: 'a' }, { key: ' a' }] }), {
    message: 'chrome-pack: duplicate group key "a"',
  });
});

test('a row that fits at natural widths with nothing dropped stays natural', () => {
  // 120 + 200 + 100 + 150 + 3 gaps of 4 = 582.
  const p = packGroups({ available: 582, groups: GROUPS });
  assert.deepEqual(
    [p.visible, p.overflow, p.compact, p.fits, p.used, p.overflowVisible],
    [['menus', 'name', 'panels', 'modes'], [], false, true, 582, false],
  );
  assert.equal(p.widthOf('name'), 200);
  assert.equal(p.widthOf('ghost'), 0);
});

test('as soon as one group would be dropped the whole row goes compact', () => {
  // Compact: 90 + 120 + 60 + 80 + 12 = 362 fits in 581.
  const p = packGroups({ available: 581, groups: GROUPS });
  assert.deepEqual([p.visible, p.compact, p.fits, p.used], [['menus', 'name', 'panels', 'modes'], true, true, 362]);
  assert.equal(p.widthOf('name'), 120);
});

test('compact rows drop the lowest-ranked groups (ties by order) and pay for the overflow control', () => {
  // All four compact need 362; without "modes": 90 + 120 + 60 + 8 = 278, + 4 + 28 = 310.
  const p = packGroups({ available: 310, groups: GROUPS });
  assert.deepEqual(
    [p.visible, p.overflow, p.overflowVisible, p.used, p.fits],
    [['menus', 'name', 'panels'], ['modes'], true, 310, true],
  );
  const q = packGroups({ available: 309, groups: GROUPS });
  assert.deepEqual([q.visible, q.overflow, q.used], [['menus', 'name'], ['panels', 'modes'], 246]);
  const noOverflowControl = packGroups({ available: 278, groups: GROUPS, overflowWidth: 0 });
  assert.deepEqual(noOverflowControl.visible, ['menus', 'name', 'panels']);
  const wideGap = packGroups({ available: 582, groups: GROUPS, gap: 10 });
  assert.equal(wideGap.compact, true, '3 gaps of 10 no longer fit at natural widths');
});

test('with no room only the required groups stay, and they are reported as not fitting', () => {
  const p = packGroups({ available: 0, groups: GROUPS });
  assert.deepEqual(
    [p.visible, p.overflow, p.fits, p.compact, p.available],
    [['menus'], ['name', 'panels', 'modes'], false, true, 0],
  );
  const none = packGroups({ available: 0, groups: [{ key: 'a', width: 0, required: true }] });
  assert.deepEqual([none.visible, none.fits], [['a'], true]);
  assert.deepEqual(packGroups().visible, []);
});

test('widening never hides a group that was visible (random rows)', () => {
  let seed = 3;
  const rnd = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
  for (let run = 0; run < 60; run += 1) {
    const groups = Array.from({ length: 1 + Math.floor(rnd() * 7) }, (_, i) => {
      const width = Math.round(rnd() * 200);
      return {
        key: `g${i}`,
        width,
        compactWidth: Math.round(width * rnd()),
        priority: Math.floor(rnd() * 3),
        required: rnd() > 0.8,
      };
    });
    const sweep = sweepMonotonic({
      groups,
      from: 0,
      to: 900,
      step: 3,
      gap: Math.round(rnd() * 8),
      overflowWidth: Math.round(rnd() * 40),
    });
    assert.equal(sweep.ok, true, JSON.stringify({ groups, sweep }));
  }
});

test('a sweep over a sound row reports no break; its range is bounded', () => {
  const ok = sweepMonotonic({ groups: GROUPS, from: 200, to: 700 });
  assert.deepEqual(ok, { ok: true, breaks: [] });
  assert.throws(() => sweepMonotonic({ groups: GROUPS, from: 0, to: 1e9, step: 1 }), /more than 100000 steps/);
  assert.equal(
    sweepMonotonic({ groups: GROUPS, from: 0, to: 10, step: -1 }).ok,
    true,
    'a step that is not positive reads 1',
  );
});

test('labels: whole when the room holds them, cut down to the minimum, else hidden', () => {
  const cases = [
    [
      { available: 200, preferred: 150, min: 40 },
      { width: 150, truncated: false, shown: true },
    ],
    [
      { available: 200, preferred: 150, min: 40, max: 100 },
      { width: 100, truncated: false, shown: true },
    ],
    [
      { available: 90, preferred: 150, min: 40 },
      { width: 90, truncated: true, shown: true },
    ],
    [
      { available: 40, preferred: 150, min: 40 },
      { width: 40, truncated: true, shown: true },
    ],
    [
      { available: 39, preferred: 150, min: 40 },
      { width: 0, truncated: false, shown: false },
    ],
    [
      { available: -10, preferred: 'x' },
      { width: 0, truncated: false, shown: false },
    ],
    [
      { available: 50, preferred: 80, min: 60, max: 20 },
      { width: 0, truncated: false, shown: false },
    ],
  ];
  for (const [input, want] of cases) assert.deepEqual({ ...fitLabel(input) }, want, JSON.stringify(input));
});
