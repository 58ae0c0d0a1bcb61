// Media cards in the real window, over the app's own boot (so the board is saved and reopened
// through the real storage). The cards are drawn here, on a layer over the app's board, which
// is told to leave media alone so each card has one interior: a picture chosen through its card's chooser, a clip played and
// sought with the transport, a PDF turned to page 2, marks that survive a reload. The test
// drives the chooser with a real click and reads the reports from the shell log.
import { throughPicker } from './e2e-picker.js';
import { unregister } from './src/app/registry.js';
import * as media from './src/media/media.js';
import { setVolume } from './src/media/volume.js';
import { applyMarkupWrite, readMarkupFence } from './src/media/media-markup-host.js';
import { flushForQuit } from './src/storage/projects.js';
import { report, sleep, until } from './e2e-kit.js';

function draw(store, id) {
  let el = document.querySelector(`#cards .node[data-id="${id}"]`);
  if (!el) {
    el = document.createElement('div');
    el.className = 'node';
    el.dataset.id = id;
    el.dataset.type = store.doc.nodes[id].type;
    const strip = document.createElement('div');
    strip.className = 'node-strip';
    el.append(strip);
    document.getElementById('cards').append(el);
  }
  media.syncCardMedia(el, store.doc.nodes[id], store);
  return el;
}

async function fileOf(path, name, type) {
  return new File([await (await fetch(path)).arrayBuffer()], name, { type });
}

async function firstRun(store) {
  let pictureId;
  const { makeNode } = await import('./src/model/model.js');
  store.mutate(
    'add image',
    (d) => (pictureId = makeNode(d, { type: 'image', text: 'Chosen picture', payload: {} }).id),
  );
  const clipId = await media.addMediaNode(store, { file: await fileOf('assets/clip.webm', 'clip.webm', 'video/webm') });
  const pdfId = await media.addMediaNode(store, {
    file: await fileOf('assets/pages.pdf', 'pages.pdf', 'application/pdf'),
  });
  for (const id of [pictureId, clipId, pdfId]) draw(store, id);
  store.on('change', () => {
    for (const id of [pictureId, clipId, pdfId]) if (store.doc.nodes[id]) draw(store, id);
  });
  const choose = document.querySelector(`#cards .node[data-id="${pictureId}"] .media-drop button`);
  const r = choose.getBoundingClientRect();
  await report('choose', {
    x: Math.round(r.left + r.width / 2),
    y: Math.round(r.top + r.height / 2),
    pictureId,
    clipId,
    pdfId,
  });

  // The test clicks the chooser; the scripted dialog answers with the picture's path.
  const img = await until(
    () => {
      const el = document.querySelector(`#cards .node[data-id="${pictureId}"] .media-picture img`);
      return el && el.naturalWidth > 0 && el;
    },
    30000,
    'the chosen picture',
  );
  await report('picture', {
    width: img.naturalWidth,
    height: img.naturalHeight,
    ref: store.doc.nodes[pictureId].payload.assetRef,
    url: img.src.slice(0, 20),
  });

  // The clip: the plate shows the player, the transport plays it, the seek rail moves it.
  setVolume({ muted: true });
  const card = document.querySelector(`#cards .node[data-id="${clipId}"]`);
  card.querySelector('.media-plate').click();
  const video = card.querySelector('video');
  await until(() => video.currentTime > 0.3, 20000, 'playing');
  const played = video.currentTime;
  video.pause();
  const rail = card.querySelector('.media-seek');
  const rr = rail.getBoundingClientRect();
  const seeked = new Promise((resolve) => video.addEventListener('seeked', resolve, { once: true }));
  rail.dispatchEvent(
    new PointerEvent('pointerdown', { bubbles: true, button: 0, clientX: rr.left + rr.width / 2, clientY: rr.top + 2 }),
  );
  document.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
  await Promise.race([seeked, sleep(10000)]);
  await report('clip', {
    played: played > 0.3,
    duration: Math.round(video.duration),
    seekedTo: Math.round(video.currentTime * 10) / 10,
    time: card.querySelector('.media-time').textContent,
  });

  // The PDF: page 2 after "Next page".
  const pdf = document.querySelector(`#cards .node[data-id="${pdfId}"]`);
  await until(() => pdf.querySelector('.pdf-chip').textContent === '1 / 3', 10000, 'the page count');
  const er = pdf.querySelector('.pdf-stage').getBoundingClientRect();
  const rect = { x: Math.round(er.left), y: Math.round(er.top), w: Math.round(er.width), h: Math.round(er.height) };
  await sleep(3500);
  // The test takes a picture of page 1 now, and of page 2 after the press.
  await report('pdf-one', rect);
  await sleep(1500);
  pdf.querySelector('button[aria-label="Next page"]').click();
  await sleep(2000);
  const sheet = pdf.querySelector('canvas.pdf-page');
  await report('pdf', {
    chip: pdf.querySelector('.pdf-chip').textContent,
    page: sheet.dataset.page,
    label: sheet.getAttribute('aria-label'),
    ...rect,
  });
  await sleep(1500);

  // The clip's still, made from the loopback stream once the page was idle.
  const poster = await until(() => store.doc.nodes[clipId].payload.poster, 20000, 'the clip still').catch(() => null);
  await report('still', {
    poster: poster ?? null,
    // The still is the app's work: never an undo step of the person's.
    posterSteps: store.log.all().filter((e) => e.label === 'video poster').length,
    undoes: store.log.all().at(-1)?.label ?? null,
    stream: String(card.querySelector('video').src).replace(/\/[^/]*\/[0-9a-f]{64}$/, '/…'),
  });

  // Marks on the picture, then the board is saved and the page reloads.
  const fence = readMarkupFence(store, pictureId);
  const out = applyMarkupWrite(store, {
    ...fence,
    sourceMutation: false,
    objects: [
      { type: 'rectangle', x: 0.1, y: 0.1, w: 0.4, h: 0.3, color: 'lime', size: 0.02 },
      { type: 'numbered-marker', x: 0.6, y: 0.5, w: 0.2, h: 0.2 },
    ],
  });
  await report('marked', { ok: out.ok, count: out.receipt?.objectCount });
}

async function secondRun(store, pictureId) {
  draw(store, pictureId);
  // After the reload the clip card shows its still on the plate.
  const clip = Object.values(store.doc.nodes).find((n) => n.type === 'video');
  draw(store, clip.id);
  const still = await until(
    () => {
      const img = document.querySelector(`#cards .node[data-id="${clip.id}"] .media-plate img`);
      return img && img.naturalWidth > 0 && img;
    },
    15000,
    'the still on the plate',
  ).catch(() => null);
  await report('still-shown', {
    poster: clip.payload.poster ?? null,
    width: still?.naturalWidth ?? 0,
    height: still?.naturalHeight ?? 0,
  });
  const overlay = await until(
    () => {
      const svg = document.querySelector(`#cards .node[data-id="${pictureId}"] svg.node-markup`);
      return svg && svg.querySelectorAll('.mk').length > 0 && svg;
    },
    10000,
    'the overlay',
  );
  await report('reloaded', {
    marks: store.doc.nodes[pictureId].payload.markup.length,
    drawn: overlay.querySelectorAll('.mk').length,
  });
  // Opening the stored picture outside: a real click, since a window only opens for one.
  const open = document.createElement('button');
  open.textContent = 'Open outside';
  open.style.cssText = 'position:fixed;right:40px;bottom:40px;width:160px;height:60px;z-index:2147483647';
  open.addEventListener('click', async () => {
    const opened = await media.openSource(store.doc.nodes[pictureId].payload);
    await report('opened', { opened });
  });
  document.body.append(open);
  const r = open.getBoundingClientRect();
  const sample = URL.createObjectURL(new Blob(['x']));
  URL.revokeObjectURL(sample);
  await report('open-button', {
    x: Math.round(r.left + r.width / 2),
    y: Math.round(r.top + r.height / 2),
    sample: sample.slice(0, 24),
    origin: location.origin,
  });
}

try {
  const { store } = await throughPicker();
  unregister('media');
  const picture = Object.values(store.doc.nodes).find((n) => n.type === 'image' && n.payload?.markup?.length > 0);
  if (picture) {
    await secondRun(store, picture.id);
    await report('done');
  } else {
    await firstRun(store);
    await flushForQuit();
    await report('reloading');
    location.reload();
  }
} catch (error) {
  await report('failed', { message: String(error && `${error.message}\n${error.stack}`) });
}
