// The board with the dock, whose assistant button opens the assistant's panel.
export const shot = {
  file: 'ai-panel-tabs.png',
  w: 1258,
  h: 802,
  board: [
    ['root', 'Ask about this board', null, 0, 0],
    ['a', 'Open question', 'root', 0, 170],
  ],
  async take(page, kit) {
    await kit.click('[data-chrome-key="chat"]');
  },
};
