// The PDF interior: one page of the document drawn into a canvas by the page's own PDF reader
// (media-pdf-pages.js: no script of the document runs), with page turning, a quarter-turn
// rotation saved on the card, and a button that opens the document outside. The card is
// shaped by the page's box.
import { problemLine, createMediaPanel, claimPress, cardTitle } from './media-dom.js';
import { describePdf, cancelPdf, pageBoxOf, paperHeight, nextTurn, storeBytesLoader, LETTER } from './media-pdf-doc.js';
import { acquirePdf, releasePdf, drawPdfPage, pdfFailureWords, PDF_PAGE_WORDS } from './media-pdf-pages.js';
import { decodeDataUrl } from './media-attach.js';
import { isAssetRef } from './media-kinds.js';

export const SHARP_LIMIT = 1280;

export function sharpness(paperWidth) {
  for (const k of [4, 2, 1]) if (k * paperWidth <= SHARP_LIMIT) return k;
  return 1;
}

export function chipText(page, count, painted = true) {
  if (!painted) return '…';
  return count > 0 ? `${page} / ${count}` : String(page);
}

// Wheel travel summed: pixels as they are, lines × 100, pages × 400; ±100 turns a page.
export function wheelStep(sum, e) {
  const k = e.deltaMode === 1 ? 100 : e.deltaMode === 2 ? 400 : 1;
  const next = sum + e.deltaY * k;
  if (next >= 100) return { sum: 0, turn: 1 };
  if (next <= -100) return { sum: 0, turn: -1 };
  return { sum: next, turn: 0 };
}

function button(label, glyph) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = glyph;
  b.title = label;
  b.setAttribute('aria-label', label);
  return b;
}

export function createPdfInterior(ctx) {
  const { store } = ctx;
  let node = ctx.node;
  const root = document.createElement('div');
  root.className = 'media-pdf';
  const stage = document.createElement('div');
  stage.className = 'pdf-stage';
  const paper = document.createElement('div');
  paper.className = 'pdf-paper';
  const veil = document.createElement('div');
  veil.className = 'pdf-veil';
  stage.append(paper, veil);
  const panel = createMediaPanel();
  const prev = button('Previous page', '‹');
  const chip = document.createElement('span');
  chip.className = 'pdf-chip';
  chip.textContent = '…';
  const next = button('Next page', '›');
  const rotate = button('Rotate this PDF a quarter turn', '⟳');
  const outside = button('Open this PDF outside Vantrel, in the system viewer', '↗');
  panel.row.append(prev, chip, next, rotate, outside);
  root.append(stage, panel.root);
  const problem = problemLine(root);
  claimPress(panel.root);
  const title = document.createElement('span');
  title.className = 'pdf-title';
  const strip = ctx.cardEl?.querySelector?.('.node-strip, .card-strip');
  if (strip) strip.insertBefore(title, strip.querySelector('.node-chevron') ?? null);

  let page = 1;
  let count = Number(node.payload?.pageCount) || 0;
  let meta = null;
  let wheelSum = 0;
  let painted = false;
  let source = '';
  let opened = null; // promise of the open document of `source`
  let drawn = null; // {w, h} on the card, once a page is drawn
  let drawSeq = 0;
  const canvas = document.createElement('canvas');
  canvas.className = 'pdf-page';
  canvas.setAttribute('role', 'img');
  paper.append(canvas);

  const turn = () => Number(node.payload?.rotate) || 0;
  const widthNow = () => root.clientWidth || 208;

  // The stage takes the drawn page's shape, or the facts' until a page is drawn.
  function shape() {
    const width = widthNow();
    const h = drawn ? (width * drawn.h) / drawn.w : paperHeight(width, pageBoxOf(meta, page) ?? LETTER, turn());
    stage.style.height = `${Math.round(h)}px`;
  }

  async function draw() {
    const seq = ++drawSeq;
    const handle = opened;
    if (!handle) return;
    const width = widthNow();
    try {
      const pdf = await handle;
      if (seq !== drawSeq) return;
      if (pdf.doc.numPages > 0 && count === 0) count = pdf.doc.numPages;
      drawn = await drawPdfPage(pdf, page, canvas, { cssWidth: width, sharpness: sharpness(width), turn: turn() });
      if (seq !== drawSeq) return;
      problem.set('');
      canvas.dataset.page = String(page);
      canvas.dataset.turn = String(turn());
      paint();
    } catch (error) {
      if (seq !== drawSeq || error?.name === 'RenderingCancelledException') return;
      problem.set(pdfFailureWords(error));
    }
  }

  // The document of the payload's source, opened once while this card shows it.
  function follow(payload) {
    const ref = isAssetRef(payload?.assetRef) ? payload.assetRef : '';
    const inline =
      !ref && typeof payload?.src === 'string' && /^data:application\/pdf[;,]/i.test(payload.src) ? payload.src : '';
    const next = ref || inline;
    if (next === source) return;
    if (source) releasePdf(source);
    source = next;
    drawn = null;
    opened = null;
    if (!source) {
      problem.set(payload?.src ? PDF_PAGE_WORDS.notStored : '');
      return;
    }
    const load = ref ? (ctx.loadBytes ?? storeBytesLoader(ref)) : async () => decodeDataUrl(inline)?.bytes ?? null;
    opened = acquirePdf(source, load);
    draw();
  }

  function paint() {
    painted = true;
    chip.textContent = chipText(page, count, painted);
    prev.disabled = page <= 1;
    next.disabled = count === 0 || page >= count;
    title.textContent = cardTitle(node.text);
    canvas.setAttribute('aria-label', `Page ${page} of this PDF`);
    shape();
  }

  function go(delta) {
    const last = Math.max(1, count);
    const to = Math.min(last, Math.max(1, page + delta));
    if (to === page) return;
    page = to;
    paint();
    draw();
  }

  prev.addEventListener('click', (e) => {
    e.stopPropagation();
    go(-1);
  });
  next.addEventListener('click', (e) => {
    e.stopPropagation();
    go(1);
  });
  rotate.addEventListener('click', (e) => {
    e.stopPropagation();
    const to = nextTurn(turn());
    store.mutate('rotate pdf', (doc) => {
      const card = doc.nodes[node.id];
      if (card?.payload) card.payload.rotate = to;
    });
  });
  outside.addEventListener('click', (e) => {
    e.stopPropagation();
    ctx.openOutside?.();
  });
  veil.addEventListener(
    'wheel',
    (e) => {
      if (count <= 1) return;
      e.preventDefault();
      e.stopPropagation();
      const step = wheelStep(wheelSum, e);
      wheelSum = step.sum;
      if (step.turn) go(step.turn);
    },
    { passive: false },
  );

  async function readFacts(payload) {
    const src = isAssetRef(payload?.assetRef) ? payload.assetRef : payload?.src || '';
    if (!src) return;
    const loader = isAssetRef(payload?.assetRef) ? (ctx.loadBytes ?? storeBytesLoader(payload.assetRef)) : null;
    const facts = await describePdf(node.id, src, loader);
    if (!facts) return;
    meta = facts;
    if (facts.pageCount > 0) count = facts.pageCount;
    paint();
  }

  follow(node.payload);
  readFacts(node.payload);
  paint();
  // A new width or a new turn draws the page again, at the sharpness that width asks for.
  let lastWidth = widthNow();
  const resize =
    typeof ResizeObserver === 'function'
      ? new ResizeObserver(() => {
          shape();
          if (widthNow() !== lastWidth) {
            lastWidth = widthNow();
            draw();
          }
        })
      : null;
  resize?.observe(root);

  return {
    root,
    update(nextNode, payload) {
      const before = node.payload;
      node = nextNode;
      const more = Number(payload?.pageCount) || 0;
      if (more > count) count = more;
      follow(payload);
      if ((before?.assetRef || before?.src) !== (payload?.assetRef || payload?.src)) readFacts(payload);
      if (Number(before?.rotate) !== Number(payload?.rotate)) draw();
      paint();
    },
    destroy() {
      drawSeq += 1;
      cancelPdf(node.id);
      if (source) releasePdf(source);
      source = '';
      resize?.disconnect();
      title.remove();
      root.remove();
    },
    page: () => page,
  };
}
