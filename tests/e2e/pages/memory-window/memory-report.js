// Test page: the real page with a small branch; it reports where the card and the inspector's
// Add Memory row are on screen, and every board change with the notes it leaves, through the
// bridge ("e2e" page problems) for the desktop test, which can only read the shell log.
import { throughPicker } from './e2e-picker.js';

const bridge = window.__VANTREL_BRIDGE__;
const report = (name, extra = {}) =>
  bridge?.invoke('log_page_problem', { kind: 'e2e', detail: JSON.stringify({ name, ...extra }) }).catch(() => {});

const centreOf = (el) => {
  const r = el.getBoundingClientRect();
  return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
};

(async () => {
  const { store, renderer, interaction } = await throughPicker();
  await interaction.ready;
  const m = await import('./src/model/model.js');
  const mem = await import('./src/ai/memory.js');
  const ids = {};
  store.setSelection([]);
  store.mutate('setup', (d) => {
    for (const id of Object.keys(d.nodes)) m.removeSubtree(d, id);
    ids.R = m.makeNode(d, { text: 'Garden', x: 0, y: 0 }).id;
    ids.A = m.makeNode(d, { text: 'Plant the beds', parentId: ids.R, x: 280, y: 0 }).id;
  });
  store.resetHistory?.();
  renderer.setCamera({ x: 120, y: 300, scale: 1 });
  renderer.drawNow();
  const labels = () => store.log.chain().map((seq) => store.log.entryOf(seq).label);
  store.on('change', () =>
    report('change', { labels: labels(), notes: mem.listAll(store.doc).map((r) => [r.nodeId, r.body, r.author]) }),
  );
  store.on('notice', (p) => report('notice', { text: p?.text ?? String(p) }));
  store.on('inspector', (p) => {
    if (!p?.visible) return;
    requestAnimationFrame(() =>
      report('inspector', {
        input: centreOf(document.querySelector('.insp-memory-input')),
        add: centreOf(document.querySelector('.insp-memory-add-btn')),
      }),
    );
  });
  report('ready', { ids, card: centreOf(renderer.nodeElement(ids.A)), empty: { x: 700, y: 700 } });
})();
