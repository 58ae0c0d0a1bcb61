// The menu of the line between a card and its parent, open beside the line.
export const shot = {
  file: 'the-line-menu.png',
  w: 1350,
  h: 764,
  board: [
    ['root', 'Project', null, 0, 0],
    ['child', 'Milestone', 'root', 0, 260],
  ],
  async take(page, kit) {
    const a = await kit.cardBox('root');
    const b = await kit.cardBox('child');
    await page.mouse.click(a.x + a.w / 2, (a.y + a.h + b.y) / 2, { button: 'right' });
    await kit.click('body', 'left').catch(() => {});
    await page.mouse.click(a.x + a.w / 2, (a.y + a.h + b.y) / 2, { button: 'right' });
  },
};
