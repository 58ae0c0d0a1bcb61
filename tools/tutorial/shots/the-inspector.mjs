// The Inspector open on a selected card.
export const shot = {
  file: 'the-inspector.png', w: 896, h: 1412, viewport: { width: 1500, height: 1412 },
  board: [['root', 'Plan the launch', null, 0, 0, { status: 'doing', due: '2026-06-01', tags: ['launch', 'q2'], body: 'Dates, press and the first customers.' }]],
  async take(page, kit) {
    await kit.clickCard('root');
    await kit.click('[data-chrome-key="panel-inspector"]');
    return { x: 1500 - 896, y: 0 };
  },
};
