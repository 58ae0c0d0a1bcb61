// The tray along the bottom, as it shows when a card is selected.
export const shot = {
  file: 'the-tray.png',
  w: 726,
  h: 192,
  viewport: { width: 1258, height: 802 },
  board: [['root', 'Selected card', null, 0, 0]],
  async take(page, kit) {
    await kit.clickCard('root');
    const t = await kit.box('.tray');
    return { x: t.x + t.w / 2 - 363, y: t.y + t.h / 2 - 96 };
  },
};
