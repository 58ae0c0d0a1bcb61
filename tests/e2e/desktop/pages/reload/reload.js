// Loaded beside the real page (a copy of dist-app with this script added): edits a card through
// the store and reloads at once, twice in a row; after each reload it reports what the page
// shows, then edits again and reports how long that edit took to reach the board file.
import { throughPicker } from './e2e-picker.js';

const bridge = window.__VANTREL_BRIDGE__;
const report = (name, extra = {}) => bridge.invoke('log_page_problem', { kind: 'e2e', detail: JSON.stringify({ name, ...extra }) });
const ROUNDS = 2;

async function store() {
  return (await throughPicker()).store;
}

async function onDisk(name, text, ms) {
  const started = performance.now();
  while (performance.now() - started < ms) {
    const body = await bridge.invoke('store_read', { name });
    if (typeof body === 'string' && JSON.parse(body).nodes.n1.text === text) return performance.now() - started;
    await new Promise((r) => setTimeout(r, 20));
  }
  return null;
}

try {
  const s = await store();
  const round = Number(sessionStorage.getItem('vantrel.e2e.round') || 0);
  const name = `${s.doc.identity.id}.vantrel.json`;
  if (round > 0) {
    const listed = await bridge.invoke('store_list', { scan: '' });
    await report('reloaded', { round, text: s.doc.nodes.n1.text, locks: listed.filter((n) => n.includes('.vantrel-')) });
    const text = `after reload ${round}`;
    s.mutate('edit card', (d) => {
      d.nodes.n1.text = text;
    });
    await report('saved', { round, ms: await onDisk(name, text, 5000) });
  }
  if (round < ROUNDS) {
    sessionStorage.setItem('vantrel.e2e.round', String(round + 1));
    s.mutate('edit card', (d) => {
      d.nodes.n1.text = `before reload ${round + 1}`;
    });
    location.reload();
  } else {
    await report('done');
  }
} catch (error) {
  await report('failed', { message: String(error && error.message) });
}
