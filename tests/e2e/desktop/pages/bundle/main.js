// A bundle's round trip through the real bridge. The test puts the page's own modules under
// src/ and says in assets/mode.json what to do:
//   "write":   store a picture, a clip and a PDF, put them on a board and write its bundle to
//              the place the (scripted) save dialog answers;
//   "read":    open the bundle the (scripted) open dialog answers, restore its media into this
//              machine's store and show the board's media again;
//   "hostile": open a bundle that must be refused, and try to restore it anyway.
import {
  BUNDLE_EXT,
  collectAssetRefs,
  readBundleHead,
  readBundleRestored,
  sealBoard,
  staleReason,
  writeBundle,
} from './src/export/bundle.js';
import { exportFilename } from './src/export/core.js';
import { readArchiveHead, restoreArchiveAssets, writeArchiveCopy } from './src/storage/save-copy.js';

const bridge = window.__VANTREL_BRIDGE__;
const report = (name, extra = {}) =>
  bridge.invoke('log_page_problem', { kind: 'e2e', detail: JSON.stringify({ name, ...extra }) });
const within = (ms, promise, what) =>
  Promise.race([promise, new Promise((_, reject) => setTimeout(() => reject(new Error(`${what} timed out`)), ms))]);

function base64Of(buffer) {
  const bytes = new Uint8Array(buffer);
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

async function sha256Ref(buffer) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', buffer));
  return `sha256:${Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('')}`;
}

async function store(file) {
  const bytes = await (await fetch(`assets/${file}`)).arrayBuffer();
  return bridge.invoke('media_store_bytes', { base64: base64Of(bytes) });
}

async function write() {
  const stored = { image: await store('picture.png'), video: await store('clip.webm'), pdf: await store('doc.pdf') };
  const nodes = {};
  for (const [type, s] of Object.entries(stored))
    nodes[`n-${type}`] = { id: `n-${type}`, type, text: type, payload: { assetRef: s.assetRef, mime: s.mime } };
  // A file this machine never had: it travels as a missing reference.
  nodes['n-gone'] = { id: 'n-gone', type: 'image', payload: { assetRef: `sha256:${'0'.repeat(64)}` } };
  const doc = {
    identity: { schemaVersion: 1, id: '0123456789abcdef0123456789abcdef' },
    rev: 3,
    settings: { name: 'Trip' },
    nodes,
  };
  const seal = sealBoard(doc);
  const infos = {};
  for (const ref of collectAssetRefs(doc)) {
    try {
      infos[ref] = await bridge.invoke('media_asset_info', { assetRef: ref });
    } catch {
      // No info: it counts as missing.
    }
  }
  const stale = staleReason(seal, doc);
  if (stale) throw new Error(stale);
  let chosen = null;
  const done = await writeBundle({
    doc,
    infos,
    write: async (entries, attempt) => {
      if (attempt === 1)
        chosen = await bridge.invoke('choose_save_path', {
          suggestedName: exportFilename('Trip', BUNDLE_EXT),
          startDir: null,
        });
      return chosen ? writeArchiveCopy(chosen, entries) : null;
    },
  });
  // The shell log keeps 512 characters of a report: references go by their first 12 digits.
  const short = (ref) => ref.slice(7, 19);
  await report('written', { receipt: done.receipt });
  await report('planned', {
    assets: done.plan.manifest.assets.map((a) => [short(a.ref), a.kind, a.mime]),
    missing: done.plan.manifest.missing.map(short),
  });
}

async function show(doc) {
  const shown = {};
  for (const node of Object.values(doc.nodes)) {
    const ref = node.payload && node.payload.assetRef;
    if (node.id === 'n-gone') continue;
    if (node.type === 'image') {
      const img = document.createElement('img');
      img.width = 200;
      document.body.append(img);
      await within(
        10000,
        new Promise((resolve, reject) => {
          img.onload = resolve;
          img.onerror = () => reject(new Error('the picture did not load'));
          img.src = bridge.assetUrl(ref);
        }),
        'the picture',
      );
      shown.image = { width: img.naturalWidth, height: img.naturalHeight };
    } else if (node.type === 'video') {
      const video = document.createElement('video');
      video.muted = true;
      video.width = 200;
      document.body.append(video);
      const url = typeof bridge.streamUrl === 'function' ? bridge.streamUrl(ref) : bridge.assetUrl(ref);
      shown.video = await within(
        20000,
        new Promise((resolve) => {
          video.onloadedmetadata = () => resolve({ duration: Math.round(video.duration) });
          video.onerror = () => resolve({ error: video.error && video.error.code });
          video.src = url;
        }),
        'the clip',
      );
    }
    // Every file, the PDF included, comes back byte for byte from this machine's store.
    const bytes = await bridge.invoke('media_hydrate_asset', { assetRef: ref });
    shown[node.type] = { ...shown[node.type], sameBytes: (await sha256Ref(bytes)) === ref };
    if (node.type === 'pdf') {
      const embed = document.createElement('embed');
      embed.type = 'application/pdf';
      embed.width = 300;
      embed.height = 200;
      embed.src = URL.createObjectURL(new Blob([bytes], { type: 'application/pdf' }));
      document.body.append(embed);
    }
  }
  return shown;
}

async function read() {
  const path = await bridge.invoke('choose_board_to_open', { startDir: null });
  const { manifest, board } = readBundleHead(await readArchiveHead(path));
  const restoredReport = await restoreArchiveAssets(path);
  const { missing } = readBundleRestored(manifest, restoredReport);
  const doc = JSON.parse(board);
  const short = (ref) => ref.slice(7, 19);
  await report('restored', {
    restored: restoredReport.restored.map((row) => short(row.assetRef)),
    failed: restoredReport.failed.map((row) => row.reason),
    missing: missing.map((row) => [short(row.ref), row.reason]),
  });
  await report('shown', await show(doc));
}

async function hostile() {
  const path = await bridge.invoke('choose_board_to_open', { startDir: null });
  const refusals = {};
  for (const [name, run] of [
    ['head', () => readArchiveHead(path)],
    ['restore', () => restoreArchiveAssets(path)],
  ]) {
    try {
      await run();
      refusals[name] = null;
    } catch (error) {
      refusals[name] = error.message;
    }
  }
  await report('refused', refusals);
}

try {
  const { mode } = await (await fetch('assets/mode.json')).json();
  await { write, read, hostile }[mode]();
} catch (error) {
  await report('failed', { message: String(error && error.message) });
}
await report('done');
