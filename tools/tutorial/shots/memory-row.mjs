// A card with a note, selected, and a memory being written under it in the Inspector: the card on
// the left, the panel's Add Memory row on the right.
export const shot = {
  file: 'memory-row.png',
  w: 870,
  h: 610,
  viewport: { width: 1258, height: 802 },
  board: [['root', 'Supplier call', null, 0, 0, { body: 'Agreed the new delivery day.' }]],
  async take(page, kit) {
    await kit.clickCard('root');
    await kit.openPanel('panel-inspector');
    await kit.click('.inspector .insp-memory-input');
    await page.keyboard.type('The supplier now delivers on Thursdays, not Mondays.');
    await page.mouse.move(10, 400);
    const panel = await kit.box('.inspector');
    const add = await kit.box('.inspector .insp-memory-add');
    const clip = { x: panel.x + panel.w - 870, y: Math.max(0, Math.min(802 - 610, add.y + add.h + 90 - 610)) };
    // The card brought to the middle of the picture's board side.
    await kit.store(
      ([id, x, y]) => {
        const { renderer } = globalThis.vantrel;
        const b = renderer.nodeElement(id).getBoundingClientRect();
        const cam = renderer.camera;
        renderer.setCamera({ ...cam, x: cam.x + x - (b.left + b.width / 2), y: cam.y + y - (b.top + b.height / 2) });
        renderer.drawNow();
      },
      [kit.ids.root, clip.x + (panel.x - clip.x) / 2, clip.y + 305],
    );
    await new Promise((r) => setTimeout(r, 300));
    return clip;
  },
  parts: (kit) => ({
    card: `.node[data-id="${kit.ids.root}"]`,
    text: '.inspector .insp-memory-input',
    scope: '.inspector .insp-memory-scope',
    add: '.inspector .insp-memory-add-btn',
  }),
};
