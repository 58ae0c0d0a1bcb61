// The export panel in the real window: every row but print and the bundle is run through a
// writer that keeps what it is given, and what came out is reported to the shell log. Copied
// over a copy of dist-app, so the imports are the app's own modules.
import * as M from './src/model/model.js';
import { createStore } from './src/store/store.js';
import { mountExport } from './src/export/export.js';
import { setExportWriter } from './src/export/core.js';
import { unzipStore } from './src/export/zip.js';
import { exportBounds, PICTURE_MARGIN } from './src/export/raster.js';
import { mountHistory } from './src/history/history-panel.js';
import { printBoard } from './src/export/html.js';
import { openDoor } from './src/storage/index.js';
import { createMemorySubstrate } from './src/storage/local-substrate.js';
import { report } from './e2e-kit.js';

const doc = M.makeDoc('Desk plan');
const root = doc.roots[0];
doc.nodes[root].text = 'Plan';
for (let i = 0; i < 5; i++) M.makeNode(doc, { parentId: root, text: `Step ${i} <&>`, x: i * 160 - 320, y: 140 });
const store = createStore(doc);
const written = [];
setExportWriter(async (blob, name, { mime }) => {
  written.push({ name, mime, blob });
  return { name, bytes: blob.size, via: 'saved', path: `/virtual/${name}` };
});
const notices = [];
store.on('notice', (n) => notices.push(n));
const panel = mountExport({ store });
const history = mountHistory({ store, storage: openDoor({ substrate: createMemorySubstrate() }) });
store.mutate('rename root', (d) => {
  d.nodes[root].text = 'Plan the desk';
});
history.markCheckpoint('before tidy');
store.mutate('move root', (d) => {
  d.nodes[root].x = 40;
});
// The test presses H through the X server: the export panel closes and the history opens.
document.addEventListener('keydown', (event) => {
  if (event.key === 'p') {
    event.preventDefault();
    report('printing');
    printBoard(store.doc, { frameMs: 120000 })
      .then((result) => report('printed', { result }))
      .catch((error) => report('printed', { error: String(error?.message ?? error) }));
    return;
  }
  if (event.key !== 'h') return;
  event.preventDefault();
  panel.close();
  history.open();
  report('history', {
    open: history.isOpen(),
    rows: history.element.querySelectorAll('.hist-entry').length,
    marks: history.element.querySelectorAll('.hist-mark-box').length,
  });
});

async function runAll() {
  store.emit('export-open');
  for (const id of ['markdown', 'mermaid', 'opml', 'csv', 'svg', 'png', 'html', 'docx']) await panel.fire(id, null);
  const out = [];
  for (const w of written) {
    const bytes = new Uint8Array(await w.blob.arrayBuffer());
    const row = { file: w.name, mime: w.mime, size: bytes.length };
    if (w.mime === 'image/png') {
      const view = new DataView(bytes.buffer);
      row.png = [view.getUint32(16), view.getUint32(20)];
    }
    if (w.name.endsWith('.docx')) row.parts = unzipStore(bytes).map((e) => e.name);
    out.push(row);
  }
  return out;
}

runAll()
  .then(async (files) => {
    // One short report each: the shell log keeps a page report to a few hundred characters.
    for (const file of files) await report('file', file);
    const b = exportBounds(store.doc, null, PICTURE_MARGIN);
    await report('done', {
      count: files.length,
      bounds: [b.w, b.h],
      kinds: notices.map((n) => n.kind),
      rev: store.doc.rev,
      steps: store.log.all().length,
    });
  })
  .catch((error) => report('failed', { message: String(error?.message ?? error) }));
