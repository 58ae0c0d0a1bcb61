// Test page: the real page with one well-filled card beside a companion; it reports where the
// cards and the inspector's controls are on screen and every board change through the bridge
// ("e2e" page problems) for the desktop test, which can only read the shell log.
import { throughPicker } from './e2e-picker.js';
import { report } from './e2e-kit.js';

const centreOf = (el) => {
  const r = el.getBoundingClientRect();
  return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
};

(async () => {
  const { store, renderer, interaction, inspector } = await throughPicker();
  await interaction.ready;
  const m = await import('./src/model/model.js');
  const ids = {};
  store.setSelection([]);
  store.mutate('setup', (d) => {
    for (const id of Object.keys(d.nodes)) m.removeSubtree(d, id);
    ids.R = m.makeNode(d, { text: 'Garden', x: 0, y: 0 }).id;
    ids.A = m.makeNode(d, {
      text: 'Plant the **beds**',
      body: 'Tomatoes along the fence.\n\n- basil\n- chives',
      parentId: ids.R,
      x: 280,
      y: 0,
      status: 'doing',
      due: '2031-04-12',
      tags: ['spring', 'outdoor'],
      judgment: 'Worth the effort.',
      attach: [{ name: 'https://example.com/seeds', href: 'https://example.com/seeds', kind: 'link', size: 0 }],
    }).id;
    ids.B = m.makeNode(d, { text: 'Buy seeds', parentId: ids.R, x: 280, y: 160 }).id;
    d.companions = [[ids.A, ids.B]];
  });
  store.resetHistory?.();
  renderer.setCamera({ x: 120, y: 300, scale: 1 });
  renderer.drawNow();
  const labels = () => store.log.chain().map((seq) => store.log.entryOf(seq).label);
  store.on('change', () =>
    report('change', { labels: labels(), text: store.doc.nodes[ids.A]?.text, body: store.doc.nodes[ids.A]?.body }),
  );
  store.on('inspector', (p) => {
    if (!p?.visible) return report('inspector', { visible: false });
    // The panel's controls, once it has painted.
    requestAnimationFrame(() =>
      report('inspector', {
        visible: true,
        title: document.querySelector('.insp-title')?.textContent,
        display: centreOf(document.querySelector('.insp-display')),
        content: centreOf(document.querySelector('.insp-content')),
        panel: document.querySelector('.inspector').getBoundingClientRect().toJSON(),
      }),
    );
  });
  const dirty = document.querySelector('.insp-dirty');
  new MutationObserver(() => {
    if (!dirty.hidden)
      report('dirty', {
        text: dirty.querySelector('.insp-dirty-text').textContent,
        save: centreOf(dirty.querySelector('.insp-save')),
      });
  }).observe(dirty, { attributes: true, subtree: true, characterData: true, childList: true });
  report('ready', { ids, card: centreOf(renderer.nodeElement(ids.A)), open: inspector.visible });
})();
