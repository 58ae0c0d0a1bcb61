// The grid behind the board, drawn, with its panel opened from the grid button's menu; the panel
// and the board under it, at twice the size.
export const shot = {
  file: 'the-grid.png',
  w: 724,
  h: 1624,
  scale: 2,
  viewport: { width: 1258, height: 972 },
  board: [
    ['root', 'Layout', null, 200, 300],
    ['a', 'Left wall', 'root', 80, 480],
    ['b', 'Right wall', 'root', 360, 480],
  ],
  settings: { showGrid: true, gridMajorEvery: 5 },
  async take(page, kit) {
    await kit.click('[data-chrome-key="view-grid"]', 'right');
    await kit.click('.menu-flyout .menu-option');
    // From just above the panel, so the panel fills the top of the picture and the board shows
    // under it.
    // The panel's resting place, from the layout (it may still be sliding in).
    const top = await page.evaluate(() =>
      parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--chrome-grid-y')),
    );
    return { x: 0, y: top - 8 };
  },
};
