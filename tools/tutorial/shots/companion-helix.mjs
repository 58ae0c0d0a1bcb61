// Cards joined by companion lines across their branches.
export const shot = {
  file: 'companion-helix.png',
  w: 1258,
  h: 802,
  board: [
    ['root', 'Product', null, 0, 0],
    ['a', 'Design', 'root', -260, 170],
    ['b', 'Engineering', 'root', 260, 170],
    ['a1', 'Sketches', 'a', -340, 330],
    ['b1', 'Prototype', 'b', 340, 330],
  ],
  async take(page, kit) {
    await kit.store(async (ids) => {
      const m = await import('/src/model/model.js');
      globalThis.vantrel.store.mutate('companions', (d) => {
        m.linkCompanion(d, ids.a1, ids.b1);
        m.linkCompanion(d, ids.a, ids.b1);
      });
      globalThis.vantrel.renderer.drawNow();
    }, kit.ids);
  },
};
