// In the real page: drops the test's PDF (hostile.pdf, beside this page) on the board's first
// card as the window hands a dropped file to the page, then reports what a person would see
// while the test clicks through XTest: once the PDF card shows a page, which page, how much of
// it is dark, a fingerprint of it, and where its sheet, "Next page" and "Open outside" are.
//
// The drop is made here because the window's engine hands the page a file dropped from a file
// manager (XDND, text/uri-list) as a link, not as a file.
import { throughPicker } from './e2e-picker.js';
import { report } from './e2e-kit.js';

const centre = (el) => {
  const r = el.getBoundingClientRect();
  return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
};

function sheetOf(canvas) {
  const px = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  let dark = 0;
  let sum = 0;
  for (let k = 0; k < px.length; k += 4) {
    if (px[k] < 80 && px[k + 3] > 200) dark += 1;
    sum = (sum * 31 + px[k]) % 1000000007;
  }
  return { page: canvas.dataset.page, dark, sum };
}

try {
  const app = await throughPicker({ create: 'Dropped PDF' });
  const { store, renderer } = app;
  const root = store.doc.roots[0];
  await new Promise((r) => setTimeout(r, 500));
  const card = renderer.nodeElement(root);
  const at = centre(card);
  const bytes = await (await fetch('hostile.pdf')).arrayBuffer();
  const dt = new DataTransfer();
  dt.items.add(new File([bytes], 'hostile.pdf', { type: 'application/pdf' }));
  const under = document.elementFromPoint(at.x, at.y);
  for (const type of ['dragenter', 'dragover', 'drop']) {
    under.dispatchEvent(
      new DragEvent(type, { dataTransfer: dt, clientX: at.x, clientY: at.y, bubbles: true, cancelable: true }),
    );
  }
  await report('dropped', { card: at });
  const reported = new Set();
  let brought = false;
  setInterval(() => {
    const pdf = Object.values(store.doc.nodes).find((n) => n.type === 'pdf');
    const canvas = pdf && renderer.nodeElement(pdf.id)?.querySelector('canvas.pdf-page');
    if (!canvas?.dataset.page || reported.has(canvas.dataset.page)) return;
    // As a person would, the card is brought to the middle of the board first, clear of the
    // floating tray, so its buttons are pressed where they stand.
    if (!brought) {
      brought = true;
      const r = renderer.nodeElement(pdf.id).getBoundingClientRect();
      const host = document.querySelector('.board-viewport').getBoundingClientRect();
      const cam = renderer.camera;
      renderer.setCamera({
        ...cam,
        x: cam.x + (host.left + host.width / 2) - (r.left + r.width / 2),
        y: cam.y + (host.top + host.height / 2) - (r.top + r.height / 2),
      });
      renderer.drawNow();
      return;
    }
    reported.add(canvas.dataset.page);
    const button = (label) => centre(renderer.nodeElement(pdf.id).querySelector(`button[aria-label^="${label}"]`));
    report('pdf', {
      ...sheetOf(canvas),
      parent: pdf.parentId === root,
      at: centre(canvas),
      next: button('Next page'),
      outside: button('Open this PDF outside'),
    });
  }, 100);
} catch (error) {
  await report('failed', { message: String(error?.stack ?? error) });
}
