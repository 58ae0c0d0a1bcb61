// Test page: the real page with a small known board; it reports where the dock's search
// button is, what the search panel shows and every selection through the bridge ("e2e" page
// problems) for the desktop test, which can only read the shell log.
import { throughPicker } from './e2e-picker.js';
import { report } from './e2e-kit.js';

(async () => {
  const { store, renderer, interaction } = await throughPicker();
  await interaction.ready;
  const m = await import('./src/model/model.js');
  const ids = {};
  store.mutate('setup', (d) => {
    for (const id of Object.keys(d.nodes)) m.removeSubtree(d, id);
    ids.R = m.makeNode(d, { text: 'Roadmap', x: 0, y: 0 }).id;
    ids.P = m.makeNode(d, { text: 'Plan', parentId: ids.R, x: 300, y: -120 }).id;
    ids.B = m.makeNode(d, { text: 'plan b', parentId: ids.R, x: 300, y: 0 }).id;
    ids.A = m.makeNode(d, { text: 'airplane', parentId: ids.R, x: 300, y: 120 }).id;
  });
  store.resetHistory?.();
  renderer.drawNow();
  renderer.fit();
  const panel = document.querySelector('.search-panel');
  let last = '';
  const tell = () => {
    const state = {
      open: !panel.hidden,
      value: panel.querySelector('.search-field').value,
      rows: [...panel.querySelectorAll('.search-row-text')].map((r) => r.textContent),
      count: panel.querySelector('.search-count').textContent,
      focused: document.activeElement?.className ?? '',
    };
    const text = JSON.stringify(state);
    if (text === last) return;
    last = text;
    report('search', state);
  };
  new MutationObserver(tell).observe(panel, { attributes: true, childList: true, subtree: true, characterData: true });
  panel.querySelector('.search-field').addEventListener('input', tell);
  document.addEventListener('focusin', tell);
  store.on('selection', (s) => report('selection', { ids: [...s] }));
  const r = document.querySelector('[data-chrome-key="search"]').getBoundingClientRect();
  report('ready', { ids, button: { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } });
})();
