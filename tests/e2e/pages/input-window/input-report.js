// Test page: the real page with a small known board; it reports the cards' places on screen,
// every board change and every menu that opens through the bridge ("e2e" page problems) for
// the desktop test, which can only read the shell log.
import { throughPicker } from './e2e-picker.js';
import { report } from './e2e-kit.js';

(async () => {
  const { store, renderer, interaction } = await throughPicker();
  await interaction.ready;
  const m = await import('./src/model/model.js');
  const ids = {};
  store.mutate('setup', (d) => {
    for (const id of Object.keys(d.nodes)) m.removeSubtree(d, id);
    ids.R = m.makeNode(d, { text: 'Root', x: 0, y: 0 }).id;
    ids.A = m.makeNode(d, { text: 'Alpha', parentId: ids.R, x: 300, y: 0 }).id;
    ids.A1 = m.makeNode(d, { text: 'Alpha one', parentId: ids.A, x: 600, y: 0 }).id;
    ids.B = m.makeNode(d, { text: 'Beta', parentId: ids.R, x: 300, y: 200 }).id;
    ids.F = m.makeNode(d, { text: 'Free', x: 0, y: 400 }).id;
  });
  store.resetHistory?.();
  renderer.setCamera({ x: 200, y: 200, scale: 1 });
  renderer.drawNow();
  const centres = {};
  for (const [key, id] of Object.entries(ids)) {
    const r = renderer.nodeElement(id).getBoundingClientRect();
    centres[key] = { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  }
  const labels = () => store.log.chain().map((seq) => store.log.entryOf(seq).label);
  store.on('change', () => {
    const nodes = Object.fromEntries(
      Object.entries(ids).map(([k, id]) => [
        k,
        { parentId: store.doc.nodes[id]?.parentId ?? null, x: store.doc.nodes[id]?.x, y: store.doc.nodes[id]?.y },
      ]),
    );
    report('change', { labels: labels(), nodes, ids });
  });
  new MutationObserver(() => {
    const rows = [...document.querySelectorAll('.menu-flyout .menu-option')].map((r) => r.textContent);
    if (rows.length) report('menu', { rows });
  }).observe(document.body, { childList: true, subtree: true });
  // What a drag left selected on the page, reported at each release.
  window.addEventListener(
    'pointerup',
    () => setTimeout(() => report('released', { selected: String(getSelection()) }), 50),
    true,
  );
  report('ready', { ids, centres });
})();
