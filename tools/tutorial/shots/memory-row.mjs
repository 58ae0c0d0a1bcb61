// A card with a note, selected, and a memory being written in the Inspector's Saved Memories:
// the card on the left, the panel scrolled to the memories on the right.
export const shot = {
  file: 'memory-row.png', w: 870, h: 610, viewport: { width: 1258, height: 802 },
  board: [['root', 'Supplier call', null, 0, 0, { body: 'Agreed the new delivery day.' }]],
  async take(page, kit) {
    await kit.clickCard('root');
    await kit.openPanel('panel-inspector');
    await page.evaluate(() => {
      const section = document.querySelector('.inspector .insp-memory');
      section.open = true;
      section.querySelector('.insp-memory-add, .insp-memory-input')?.scrollIntoView({ block: 'center' });
    });
    await kit.click('.inspector .insp-memory-input');
    await page.keyboard.type('The supplier now delivers on Thursdays, not Mondays.');
    await page.mouse.move(10, 400);
    const panel = await kit.box('.inspector');
    const card = await kit.cardBox('root');
    // The card kept in the picture's left part, the panel whole on the right.
    await kit.store(([id, dx]) => {
      const { renderer } = globalThis.vantrel;
      const cam = renderer.camera;
      renderer.setCamera({ ...cam, x: cam.x + dx });
      renderer.drawNow();
    }, [kit.ids.root, panel.x - 870 + 200 - card.x]);
    return { x: panel.x + panel.w - 870, y: 40 };
  },
  parts: () => ({
    memories: '.inspector .insp-memory > summary',
    text: '.inspector .insp-memory-input',
    scope: '.inspector .insp-memory-scope',
    add: '.inspector .insp-memory-add-btn',
  }),
};
