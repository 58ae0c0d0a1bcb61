// Watches the real page while the test pastes through XTest: where the board's first card and
// the Inspector button are and, once the inspector shows, where its Content field is; every change of that card's title
// and body lengths; and every notice. Nothing here edits.
import { throughPicker } from './e2e-picker.js';
import { report } from './e2e-kit.js';

const centre = (el) => {
  const r = el.getBoundingClientRect();
  return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
};

try {
  const { store, renderer } = await throughPicker({ create: 'Pasted' });
  const id = store.doc.roots[0];
  store.on('change', () => {
    const n = store.doc.nodes[id];
    report('card', { text: n.text.length, body: (n.body ?? '').length });
  });
  store.on('notice', (n) => report('notice', { text: String(n?.text ?? n).slice(0, 300) }));
  const content = document.querySelector('.insp-content');
  let told = false;
  setInterval(() => {
    if (told || !content || content.getBoundingClientRect().width === 0) return;
    told = true;
    report('inspector', { content: centre(content) });
  }, 100);
  // The title taking the keys: what a double click on the card starts.
  document.addEventListener('focusin', (e) => {
    if (e.target instanceof Element && e.target.matches('.node-text')) report('editing');
  });
  await new Promise((r) => setTimeout(r, 500));
  await report('ready', {
    card: centre(renderer.nodeElement(id)),
    inspector: centre(document.querySelector('[data-chrome-key="panel-inspector"]')),
  });
} catch (error) {
  await report('failed', { message: String(error?.stack ?? error) });
}
