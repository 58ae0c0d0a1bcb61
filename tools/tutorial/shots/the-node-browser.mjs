// The Node browser listing the cards of a board as an indented tree; the top of the drawer, at
// twice the size.
export const shot = {
  file: 'the-node-browser.png',
  w: 880,
  h: 724,
  scale: 2,
  viewport: { width: 1258, height: 802 },
  board: [
    ['root', 'Book', null, 0, 0],
    ['a', 'Part one', 'root', -200, 170],
    ['a1', 'Chapter 1', 'a', -300, 330],
    ['a2', 'Chapter 2', 'a', -100, 330],
    ['b', 'Part two', 'root', 200, 170, { collapsed: true }],
    ['b1', 'Chapter 3', 'b', 200, 330],
  ],
  async take(page, kit) {
    await kit.openPanel('panel-nodes');
    const drawer = await kit.box('#workspaceDrawer');
    return { x: drawer.x, y: drawer.y };
  },
};
