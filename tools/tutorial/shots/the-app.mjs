// The whole app: a board with two cards joined by a line, the child selected (so the tray
// shows) and the Inspector switched on. The child card is brought to where the lesson's second
// mark frames it.
export const shot = {
  file: 'the-app.png',
  w: 1258,
  h: 802,
  board: [
    ['root', 'Plan the garden', null, 0, 0],
    ['child', 'Order seeds', 'root', 0, 160],
  ],
  async take(page, kit) {
    await kit.clickCard('child');
    await kit.openPanel('panel-inspector');
    // The mark's centre, as a fraction of the picture: (0.4308 + 0.1049 / 2, 0.6758 + 0.0527 / 2).
    await page.evaluate(
      ([id, fx, fy]) => {
        const { store, renderer } = globalThis.vantrel;
        const n = store.doc.nodes[id];
        const size = renderer.measure(id);
        const cam = renderer.camera;
        renderer.setCamera({
          x: fx * innerWidth - (n.x + size.w / 2) * cam.scale,
          y: fy * innerHeight - (n.y + size.h / 2) * cam.scale,
          scale: cam.scale,
        });
        renderer.drawNow();
      },
      [kit.ids.child, 0.4308 + 0.1049 / 2, 0.6758 + 0.0527 / 2],
    );
    await new Promise((r) => setTimeout(r, 300));
  },
};
