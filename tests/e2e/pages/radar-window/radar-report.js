// Test page: the real page with a small known board and the radar open; it reports the cards'
// places on the radar, every board change with the camera, and what the highlight layer lit,
// through the bridge ("e2e" page problems) for the desktop test, which can only read the shell
// log.
import { throughPicker } from './e2e-picker.js';
import { report } from './e2e-kit.js';

(async () => {
  const { store, renderer, chrome, interaction } = await throughPicker();
  await interaction.ready;
  const m = await import('./src/model/model.js');
  const ids = {};
  store.mutate('setup', (d) => {
    for (const id of Object.keys(d.nodes)) m.removeSubtree(d, id);
    ids.R = m.makeNode(d, { text: 'Root', x: 0, y: 0 }).id;
    ids.A = m.makeNode(d, { text: 'Alpha', parentId: ids.R, x: 300, y: 0 }).id;
    ids.B = m.makeNode(d, { text: 'Beta', parentId: ids.R, x: 300, y: 200 }).id;
    ids.F = m.makeNode(d, { text: 'Free', x: 0, y: 400 }).id;
  });
  store.resetHistory?.();
  renderer.setCamera({ x: 200, y: 200, scale: 1 });
  renderer.drawNow();
  chrome.radar.setOpen(true, { persist: false });
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const onScreen = (id) => {
    const r = renderer.nodeElement(id).getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  };
  const onRadar = (id) => {
    const map = chrome.radar.mapping();
    const n = store.doc.nodes[id];
    const s = renderer.measure(id);
    const b = chrome.radar.canvas.getBoundingClientRect();
    return {
      x: Math.round(b.left + map.origin.x + (n.x + s.w / 2) * map.k),
      y: Math.round(b.top + map.origin.y + (n.y + s.h / 2) * map.k),
    };
  };
  const box = chrome.radar.canvas.getBoundingClientRect();
  const dropAt = { x: Math.round(box.left + box.width * 0.8), y: Math.round(box.top + box.height * 0.25) };
  const map = chrome.radar.mapping();
  const dropWorld = { x: (dropAt.x - box.left - map.origin.x) / map.k, y: (dropAt.y - box.top - map.origin.y) / map.k };
  const labels = () => store.log.chain().map((seq) => store.log.entryOf(seq).label);
  // Reports stay short: the shell log keeps 500 characters of a detail.
  const round = (v) => Math.round(v * 10) / 10;
  const state = () => {
    const F = store.doc.nodes[ids.F];
    const size = renderer.measure(ids.F);
    const cam = renderer.camera;
    return {
      labels: labels(),
      camera: { x: round(cam.x), y: round(cam.y), scale: cam.scale },
      lit: renderer.highlight?.state().lit ?? null,
      F: { x: F.x, y: F.y, w: size.w, h: size.h, screen: renderer.nodeElement(ids.F) ? onScreen(ids.F) : null },
    };
  };
  // Read after the event's turn, so a light that follows the flight is in the report.
  store.on('camera', () => setTimeout(() => report('camera', state()), 0));
  store.on('change', () => report('change', state()));
  const v = renderer.viewport.getBoundingClientRect();
  report('ready', {
    ids,
    radarB: onRadar(ids.B),
    sizeB: renderer.measure(ids.B),
    dropAt,
    dropWorld: { x: round(dropWorld.x), y: round(dropWorld.y) },
    view: { w: v.width, h: v.height },
  });
})();
