// Test page: the real page with one empty voice card under the board's first card, telling the
// desktop test where the card's seat button is and what the card shows, so the test can record
// and play with the real pointer. Reports whenever what the card shows changes (looked at every 100 ms).
import { throughPicker } from './e2e-picker.js';
import { report } from './e2e-kit.js';

const { store, renderer } = await throughPicker({ create: 'Voice note window' });
const { makeNode, emptyPayload } = await import('./src/model/model.js');
let id = null;
// Placed clear of the board's first card, to its right.
store.mutate('add voice', (d) => {
  const root = d.nodes[d.roots[0]];
  id = makeNode(d, {
    type: 'voice',
    text: '',
    parentId: d.roots[0],
    x: root.x + 320,
    y: root.y,
    payload: emptyPayload('voice'),
  }).id;
});
const card = store.doc.nodes[id];
renderer.setCamera({ x: 420 - card.x, y: 260 - card.y, scale: 1 });
renderer.drawNow();

let last = '';
function tell() {
  renderer.drawNow();
  const el = renderer.nodeElement(id);
  const seat = el?.querySelector('.media-seat');
  const audio = el?.querySelector('audio');
  const b = seat?.getBoundingClientRect();
  const n = store.doc.nodes[id];
  const state = {
    seat: seat ? [Math.round(b.x), Math.round(b.y), Math.round(b.width), Math.round(b.height)] : null,
    label: seat?.getAttribute('aria-label') ?? '',
    time: el?.querySelector('.media-time')?.textContent ?? '',
    ms: n?.payload?.durationMs ?? 0,
    ref: Boolean(n?.payload?.assetRef),
    title: n?.text ?? '',
    at: audio ? Math.round(audio.currentTime * 10) / 10 : 0,
    paused: audio ? audio.paused : true,
    failed: el?.querySelector('.media-problem')?.textContent ?? '',
  };
  const text = JSON.stringify(state);
  if (text === last) return;
  last = text;
  report('voice', state);
}
store.on('change', () => setTimeout(tell, 50));
setInterval(tell, 100);
tell();
