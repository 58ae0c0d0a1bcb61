// A selected card with its child below it, joined by a line.
export const shot = {
  file: 'a-card.png',
  w: 483,
  h: 378,
  viewport: { width: 1258, height: 802 },
  board: [
    ['root', 'Write the talk', null, 0, 0],
    ['child', 'Opening story', 'root', 0, 170],
  ],
  async take(page, kit) {
    await kit.focus(['root', 'child'], 1.4);
    await kit.clickCard('root');
    const a = await kit.cardBox('root');
    const b = await kit.cardBox('child');
    return { x: a.x + a.w / 2 - 483 / 2, y: (a.y + b.y + b.h) / 2 - 378 / 2 };
  },
};
