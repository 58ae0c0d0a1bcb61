// A card with a note, selected, where its memories are written.
export const shot = {
  file: 'memory-row.png', w: 870, h: 610, viewport: { width: 1258, height: 802 },
  board: [['root', 'Supplier call', null, 0, 0, { body: 'Agreed the new delivery day.' }]],
  async take(page, kit) {
    await kit.clickCard('root');
    await kit.openPanel('panel-inspector');
    return { x: 1258 - 870, y: 40 };
  },
};
