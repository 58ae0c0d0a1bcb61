// The export panel as the desktop boot sets it up: the native export writer installed and the
// bundle row handed its runner. Markdown and a bundle are written to the places the (scripted)
// save dialog answers; the bundle's confirmation is accepted. Reports go to the shell log.
import * as M from './src/model/model.js';
import { createStore } from './src/store/store.js';
import { mountExport } from './src/export/export.js';
import { installNativeExportWriter } from './src/export/native-writer.js';
import { makeBundleRow } from './src/export/bundle-row.js';
import { readSaveFolder } from './src/storage/save-folder.js';
import { bridge, report } from './e2e-kit.js';

async function picture() {
  const canvas = document.createElement('canvas');
  canvas.width = 40;
  canvas.height = 30;
  const g = canvas.getContext('2d');
  g.fillStyle = '#e07020';
  g.fillRect(0, 0, 40, 30);
  const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return bridge.invoke('media_store_bytes', { base64: btoa(text) });
}

async function run() {
  const stored = await picture();
  const doc = M.makeDoc('Desk plan');
  const root = doc.roots[0];
  doc.nodes[root].text = 'Plan';
  M.makeNode(doc, { parentId: root, text: 'Step one', x: 0, y: 140 });
  M.makeNode(doc, { parentId: root, text: 'Photo', x: 160, y: 140 });
  const photo = Object.values(doc.nodes).find((n) => n.text === 'Photo');
  photo.type = 'image';
  photo.payload = { assetRef: stored.assetRef, mime: stored.mime };
  const store = createStore(doc);
  const installed = installNativeExportWriter();
  const notices = [];
  store.on('notice', (n) => notices.push([n.kind ?? null, n.text]));
  const asked = [];
  store.on('confirm-request', (r) => {
    asked.push(r.body);
    r.resolve(true);
  });
  const panel = mountExport({ store, bundle: makeBundleRow() });
  store.emit('export-open');
  const markdown = await panel.fire('markdown', null);
  const bundle = await panel.fire('bundle', null);
  // The shell log keeps 512 characters of a report, so the findings go in several.
  await report('written', { markdown, bundle });
  await report('said', { notices, asked });
  await report('done', { installed, folder: readSaveFolder(), ref: stored.assetRef.slice(7) });
}

run().catch((error) => report('failed', { error: String(error?.stack ?? error) }));
