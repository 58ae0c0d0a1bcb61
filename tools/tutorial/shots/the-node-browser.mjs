// The Node browser listing the cards of a board as an indented tree.
export const shot = {
  file: 'the-node-browser.png', w: 880, h: 724, viewport: { width: 1258, height: 802 },
  board: [
    ['root', 'Book', null, 0, 0], ['a', 'Part one', 'root', -200, 170], ['a1', 'Chapter 1', 'a', -300, 330], ['a2', 'Chapter 2', 'a', -100, 330],
    ['b', 'Part two', 'root', 200, 170, { collapsed: true }], ['b1', 'Chapter 3', 'b', 200, 330],
  ],
  async take(page, kit) {
    await kit.click('[data-chrome-key="panel-nodes"]');
    return { x: 1258 - 880, y: 40 };
  },
};
