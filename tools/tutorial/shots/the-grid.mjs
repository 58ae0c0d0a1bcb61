// The grid behind the board, drawn, with its panel opened from the grid button's menu; the panel
// and the board under it, at twice the size.
export const shot = {
  file: 'the-grid.png', w: 724, h: 1624, scale: 2, viewport: { width: 1258, height: 812 },
  board: [['root', 'Layout', null, 200, 300], ['a', 'Left wall', 'root', 80, 480], ['b', 'Right wall', 'root', 360, 480]],
  settings: { showGrid: true, gridMajorEvery: 5 },
  async take(page, kit) {
    await kit.click('[data-chrome-key="view-grid"]', 'right');
    await kit.click('.menu-flyout .menu-option');
    return { x: 0, y: 0 };
  },
};
