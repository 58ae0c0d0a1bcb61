import { test } from 'node:test';
import assert from 'node:assert/strict';
import { placeTip, TIP_GAP } from '../../dist-app/src/menu/menu-tooltip.js';

const VIEW = { width: 960, height: 640 };
const meets = (a, b) =>
  a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;
const box = (at) => ({ left: at.x, top: at.y, width: at.width, height: at.height });

// A tooltip sits beside its control, below it in the top half of the window and above it in the
// bottom half, and moves along to keep off the open menu and the neighbouring buttons.
test('a tooltip keeps off its control, the open menu and the neighbours', () => {
  const cases = [
    // [what, control, avoid]
    ['a top-bar button', { left: 104, top: 7, width: 38, height: 26 }, []],
    [
      'a top-bar button over its open menu',
      { left: 104, top: 7, width: 38, height: 26 },
      [{ left: 104, top: 37, width: 220, height: 200 }],
    ],
    [
      'undo in the dock, redo beside it',
      { left: 510, top: 558, width: 23, height: 23 },
      [
        { left: 537, top: 558, width: 23, height: 23 },
        { left: 483, top: 558, width: 23, height: 23 },
      ],
    ],
    // A control in a panel's head is anchored as the whole height of the head.
    ['a close button in a panel head', { left: 920, top: 40, width: 26, height: 42 }, []],
  ];
  for (const [what, anchor, avoid] of cases) {
    const at = placeTip({ anchor, size: { width: 140, height: 22 }, viewport: VIEW, avoid });
    const tip = box(at);
    assert.equal(meets(tip, anchor), false, `${what}: covers its control`);
    for (const a of avoid) assert.equal(meets(tip, a), false, `${what}: covers ${JSON.stringify(a)}`);
    assert.ok(
      tip.left >= 0 && tip.top >= 0 && tip.left + tip.width <= VIEW.width && tip.top + tip.height <= VIEW.height,
      `${what}: inside the window`,
    );
    const below = anchor.top + anchor.height / 2 < VIEW.height / 2;
    if (what.includes('panel head'))
      assert.equal(meets(tip, { left: 520, top: 40, width: 440, height: 42 }), false, 'the tip covers the head');
    if (!avoid.length)
      assert.equal(
        below
          ? tip.top >= anchor.top + anchor.height + TIP_GAP - 0.01
          : tip.top + tip.height <= anchor.top - TIP_GAP + 0.01,
        true,
        `${what}: on its side`,
      );
  }
});
