// A board with the drawer open beside it, where a board's memories are listed.
export const shot = {
  file: 'memories-browser.png',
  w: 1258,
  h: 802,
  board: [
    ['root', 'Research', null, 0, 0],
    ['a', 'Interviews', 'root', -160, 170],
    ['b', 'Findings', 'root', 160, 170],
  ],
  async take(page, kit) {
    await kit.openPanel('panel-nodes');
  },
};
