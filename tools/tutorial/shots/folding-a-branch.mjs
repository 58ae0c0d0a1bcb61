// A board where one branch is folded away and another is open.
export const shot = {
  file: 'folding-a-branch.png',
  w: 1258,
  h: 802,
  board: [
    ['root', 'Trip', null, 0, 0],
    ['a', 'Bookings', 'root', -200, 170],
    ['b', 'Packing', 'root', 200, 170],
    ['a1', 'Flights', 'a', -300, 330],
    ['a2', 'Hotel', 'a', -100, 330],
    ['b1', 'Clothes', 'b', 120, 330],
    ['b2', 'Charger', 'b', 320, 330],
  ],
  async take(page, kit) {
    await kit.store(
      (id) =>
        globalThis.vantrel.store.mutate('fold', (d) => {
          d.nodes[id].collapsed = true;
        }),
      kit.ids.a,
    );
    await kit.store(() => globalThis.vantrel.renderer.fit());
  },
  parts: (kit) => ({
    folded: `.node[data-id="${kit.ids.a}"]`,
    fold: `.node[data-id="${kit.ids.a}"] .node-chevron`,
    open: `.node[data-id="${kit.ids.b}"]`,
    clothes: `.node[data-id="${kit.ids.b1}"]`,
    charger: `.node[data-id="${kit.ids.b2}"]`,
  }),
};
