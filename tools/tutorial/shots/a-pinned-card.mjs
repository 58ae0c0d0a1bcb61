// A pinned card beside one that is not.
export const shot = {
  file: 'a-pinned-card.png',
  w: 850,
  h: 220,
  viewport: { width: 1258, height: 802 },
  board: [
    ['pinned', 'Budget (pinned)', null, 0, 0, { pinned: true }],
    ['free', 'Ideas', null, 320, 0],
  ],
  async take(page, kit) {
    await kit.focus(['pinned', 'free'], 1.5);
    const a = await kit.cardBox('pinned');
    const b = await kit.cardBox('free');
    return { x: (a.x + b.x + b.w) / 2 - 425, y: a.y + a.h / 2 - 110 };
  },
  parts: (kit) => ({
    pinned: `.node[data-id="${kit.ids.pinned}"]`,
    mark: `.node[data-id="${kit.ids.pinned}"] .nf-pin`,
  }),
};
