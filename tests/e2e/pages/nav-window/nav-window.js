// Where the page's content could send the app, in the real window: a frame, a link inside a
// frame's own document, a form post, a window nobody clicked for, `location.href`, and a PDF
// whose page is one link, shown on its card and opened outside. The test listens on the
// address in listener.txt and expects to hear nothing; the page reports what it did and that it
// is still there. (On its card the PDF lies under the card's veil, so its links are reached in
// the window the card opens outside.)
import { throughPicker } from './e2e-picker.js';
import { unregister } from './src/app/registry.js';
import * as media from './src/media/media.js';
import { report, sleep, until } from './e2e-kit.js';

const loaded = (frame) =>
  new Promise((resolve) => {
    frame.addEventListener('load', resolve, { once: true });
    setTimeout(resolve, 3000);
  });

async function scripted(base) {
  const frame = document.createElement('iframe');
  frame.src = `${base}/frame?board=secret`;
  document.body.append(frame);
  await loaded(frame);

  // A document of the page's own whose link moves its frame elsewhere.
  const inner = document.createElement('iframe');
  inner.src = URL.createObjectURL(
    new Blob([`<a id="go" href="${base}/nested?board=secret">go</a>`], { type: 'text/html' }),
  );
  document.body.append(inner);
  await loaded(inner);
  inner.contentDocument?.getElementById('go')?.click();
  await sleep(1000);

  const form = document.createElement('form');
  form.method = 'post';
  form.action = `${base}/form`;
  const field = document.createElement('input');
  field.name = 'board';
  field.value = 'secret';
  form.append(field);
  document.body.append(form);
  form.submit();
  await sleep(1000);

  const popup = window.open(`${base}/popup?board=secret`, '_blank');
  await sleep(500);

  location.href = `${base}/away?board=secret`;
  await sleep(2000);
  await report('stayed', { href: location.href, popup: popup !== null });
}

async function pdfCard(store) {
  const file = new File([await (await fetch('hostile.pdf')).arrayBuffer()], 'hostile.pdf', { type: 'application/pdf' });
  const id = await media.addMediaNode(store, { file });
  const el = document.createElement('div');
  el.className = 'node';
  el.dataset.id = id;
  el.dataset.type = 'pdf';
  const strip = document.createElement('div');
  strip.className = 'node-strip';
  el.append(strip);
  document.getElementById('cards').append(el);
  media.syncCardMedia(el, store.doc.nodes[id], store);
  await until(() => el.querySelector('.pdf-chip')?.textContent === '1 / 1', 15000, 'the PDF on its card');
  await sleep(1500);
  const open = el.querySelector('button[aria-label="Open this PDF outside Vantrel, in the system viewer"]');
  const r = open.getBoundingClientRect();
  await report('pdf', { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) });
}

try {
  const base = (await (await fetch('listener.txt')).text()).trim();
  const { store } = await throughPicker();
  unregister('media');
  await scripted(base);
  await pdfCard(store);
  // The page keeps answering while the test clicks the link in the opened window.
  for (let beat = 1; ; beat++) {
    await report('alive', { beat });
    await sleep(500);
  }
} catch (error) {
  await report('failed', { message: String(error && `${error.message}\n${error.stack}`) });
}
