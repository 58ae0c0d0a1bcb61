// The whole app: a board with two cards joined by a line, the child selected (so the tray
// shows) and the Inspector switched on.
export const shot = {
  file: 'the-app.png', w: 1258, h: 802,
  board: [['root', 'Plan the garden', null, 0, 0], ['child', 'Order seeds', 'root', 0, 160]],
  async take(page, kit) {
    await kit.clickCard('child');
    await kit.click('[data-chrome-key="panel-inspector"]');
  },
};
