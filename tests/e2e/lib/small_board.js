// The small board the page tests of the board work on: root R with kids A (child A1) and B, a
// free card F; no shapes, no history, nothing selected, the camera at 1:1 with R at (200, 200).
export async function setupSmallBoard(page) {
  await page.evaluate(async () => {
    const { store, renderer } = globalThis.vantrel;
    const m = await import('/src/model/model.js');
    const ids = {};
    store.mutate('setup', (d) => {
      for (const id of Object.keys(d.nodes)) m.removeSubtree(d, id);
      for (const id of Object.keys(d.shapes ?? {})) m.removeShape(d, id);
      const add = (key, opts) => (ids[key] = m.makeNode(d, opts).id);
      add('R', { text: 'Root', x: 0, y: 0 });
      add('A', { text: 'Alpha', parentId: ids.R, x: 300, y: 0 });
      add('A1', { text: 'Alpha one', parentId: ids.A, x: 600, y: 0 });
      add('B', { text: 'Beta', parentId: ids.R, x: 300, y: 200 });
      add('F', { text: 'Free', x: 0, y: 400 });
    });
    store.resetHistory?.();
    store.setSelection([]);
    renderer.setCamera({ x: 200, y: 200, scale: 1 });
    renderer.drawNow();
    window.__ids = ids;
  });
  return page.evaluate(() => window.__ids);
}

/** A card's centre on the page, in whole pixels. */
export const cardCentre = (page, id) =>
  page.evaluate((id) => {
    const r = globalThis.vantrel.renderer.nodeElement(id).getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  }, id);
