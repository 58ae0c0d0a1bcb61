// A board of several cards in a tree, with the pad, the zoom cluster and the dock around it.
export const shot = {
  file: 'the-board.png',
  w: 1258,
  h: 802,
  board: [
    ['root', 'Move house', null, 0, 0],
    ['a', 'Pack', 'root', -300, 160],
    ['b', 'Movers', 'root', 0, 160],
    ['c', 'New address', 'root', 300, 160],
    ['a1', 'Kitchen', 'a', -420, 320],
    ['a2', 'Books', 'a', -180, 320],
    ['c1', 'Bank', 'c', 300, 320],
  ],
  async take(page, kit) {
    await kit.showDock();
  },
  parts: () => ({ topbar: '.topbar', pad: '.toolpad', zoom: '#zoomCluster', dock: '#dock' }),
};
