// A board whose branches each carry a colour of their own.
const hues = ['#4f8cff', '#f0a53a', '#3fbf7f'];
export const shot = {
  file: 'auto-colour.png',
  w: 1258,
  h: 802,
  board: [
    ['root', 'Quarter plan', null, 0, 0],
    ['a', 'Hiring', 'root', -320, 170, { color: hues[0] }],
    ['a1', 'Designer', 'a', -400, 330, { color: hues[0] }],
    ['b', 'Launch', 'root', 0, 170, { color: hues[1] }],
    ['b1', 'Press kit', 'b', 0, 330, { color: hues[1] }],
    ['c', 'Budget', 'root', 320, 170, { color: hues[2] }],
    ['c1', 'Review', 'c', 400, 330, { color: hues[2] }],
  ],
  async take(page, kit) {
    await kit.showDock();
  },
  parts: (kit) => ({
    root: `.node[data-id="${kit.ids.root}"]`,
    designer: `.node[data-id="${kit.ids.a1}"]`,
    review: `.node[data-id="${kit.ids.c1}"]`,
    undo: '[data-chrome-key="undo"]',
    dock: '#dock',
  }),
};
