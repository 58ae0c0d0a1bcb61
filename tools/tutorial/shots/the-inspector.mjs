// The Inspector open on a selected card, with one field typed and not yet saved, so the Save and
// Revert row shows; the panel alone, at twice the size.
export const shot = {
  file: 'the-inspector.png',
  w: 896,
  h: 1412,
  scale: 2,
  viewport: { width: 1258, height: 866 },
  board: [
    [
      'root',
      'Plan the launch',
      null,
      0,
      0,
      { status: 'doing', due: '2026-06-01', tags: ['launch', 'q2'], body: 'Dates, press and the first customers.' },
    ],
  ],
  async take(page, kit) {
    await kit.clickCard('root');
    await kit.openPanel('panel-inspector');
    await kit.click('.insp-judgment');
    await page.keyboard.type('Ask two customers before the date is set.');
    await page.waitForSelector('.insp-dirty:not([hidden])');
    const panel = await kit.box('.inspector');
    return { x: panel.x - 8, y: panel.y };
  },
};
