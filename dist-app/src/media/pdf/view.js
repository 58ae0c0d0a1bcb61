// The PDF interior's view: its elements, the page drawn into the canvas at the sharpness the
// card's width asks for, the document it follows, page turning and painting. Each is handed the
// interior's state record.

import { problemLine, createMediaPanel, claimPress, cardTitle } from '../media-dom.js';
import { describePdf, pageBoxOf, paperHeight, nextTurn, storeBytesLoader, LETTER } from '../media-pdf-doc.js';
import { acquirePdf, releasePdf, drawPdfPage, pdfFailureWords, PDF_PAGE_WORDS } from '../media-pdf-pages.js';
import { decodeDataUrl } from '../media-attach.js';
import { isAssetRef } from '../media-kinds.js';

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

function element(tag, className) {
  const el = document.createElement(tag);
  el.className = className;
  return el;
}

// The interior's state record, with its elements: the stage holding the paper (the canvas) and
// a veil that takes the wheel, the panel's buttons, and the title in the card's strip.
export function makePdfRecord(ctx) {
  const d = {
    ctx,
    store: ctx.store,
    node: ctx.node,
    root: element('div', 'media-pdf'),
    stage: element('div', 'pdf-stage'),
    paper: element('div', 'pdf-paper'),
    veil: element('div', 'pdf-veil'),
    panel: createMediaPanel(),
    prev: button('Previous page', '‹'),
    chip: element('span', 'pdf-chip'),
    next: button('Next page', '›'),
    rotate: button('Rotate this PDF a quarter turn', '⟳'),
    outside: button('Open this PDF outside Vantrel, in the system viewer', '↗'),
    page: 1,
    count: Number(ctx.node.payload?.pageCount) || 0,
    meta: null,
    wheelSum: 0,
    painted: false,
    source: '',
    opened: null, // promise of the open document of `source`
    drawn: null, // {w, h} on the card, once a page is drawn
    drawSeq: 0,
  };
  const { stage, paper, veil, panel, root, chip } = d;
  stage.append(paper, veil);
  chip.textContent = '…';
  panel.row.append(d.prev, chip, d.next, d.rotate, d.outside);
  root.append(stage, panel.root);
  d.problem = problemLine(root);
  claimPress(panel.root);
  d.title = element('span', 'pdf-title');
  const strip = ctx.cardEl?.querySelector?.('.node-strip, .card-strip');
  if (strip) strip.insertBefore(d.title, strip.querySelector('.node-chevron') ?? null);
  d.canvas = element('canvas', 'pdf-page');
  d.canvas.setAttribute('role', 'img');
  paper.append(d.canvas);
  return d;
}

const turn = (d) => Number(d.node.payload?.rotate) || 0;
export const widthNow = (d) => d.root.clientWidth || 208;

// The stage takes the drawn page's shape, or the facts' until a page is drawn.
export function shape(d) {
  const width = widthNow(d);
  const h = d.drawn
    ? (width * d.drawn.h) / d.drawn.w
    : paperHeight(width, pageBoxOf(d.meta, d.page) ?? LETTER, turn(d));
  d.stage.style.height = `${Math.round(h)}px`;
}

export async function draw(d) {
  const seq = ++d.drawSeq;
  const handle = d.opened;
  if (!handle) return;
  const width = widthNow(d);
  const { canvas } = d;
  try {
    const pdf = await handle;
    if (seq !== d.drawSeq) return;
    if (pdf.doc.numPages > 0 && d.count === 0) d.count = pdf.doc.numPages;
    d.drawn = await drawPdfPage(pdf, d.page, canvas, { cssWidth: width, sharpness: sharpness(width), turn: turn(d) });
    if (seq !== d.drawSeq) return;
    d.problem.set('');
    canvas.dataset.page = String(d.page);
    canvas.dataset.turn = String(turn(d));
    paint(d);
  } catch (error) {
    if (seq !== d.drawSeq || error?.name === 'RenderingCancelledException') return;
    d.problem.set(pdfFailureWords(error));
  }
}

// The document of the payload's source, opened once while this card shows it.
export function follow(d, payload) {
  const ref = isAssetRef(payload?.assetRef) ? payload.assetRef : '';
  const inline =
    !ref && typeof payload?.src === 'string' && /^data:application\/pdf[;,]/i.test(payload.src) ? payload.src : '';
  const next = ref || inline;
  if (next === d.source) return;
  if (d.source) releasePdf(d.source);
  d.source = next;
  d.drawn = null;
  d.opened = null;
  if (!d.source) {
    d.problem.set(payload?.src ? PDF_PAGE_WORDS.notStored : '');
    return;
  }
  const load = ref ? (d.ctx.loadBytes ?? storeBytesLoader(ref)) : async () => decodeDataUrl(inline)?.bytes ?? null;
  d.opened = acquirePdf(d.source, load);
  draw(d);
}

export function paint(d) {
  d.painted = true;
  d.chip.textContent = chipText(d.page, d.count, d.painted);
  d.prev.disabled = d.page <= 1;
  d.next.disabled = d.count === 0 || d.page >= d.count;
  d.title.textContent = cardTitle(d.node.text);
  d.canvas.setAttribute('aria-label', `Page ${d.page} of this PDF`);
  shape(d);
}

function go(d, delta) {
  const last = Math.max(1, d.count);
  const to = Math.min(last, Math.max(1, d.page + delta));
  if (to === d.page) return;
  d.page = to;
  paint(d);
  draw(d);
}

const onClick = (el, fn) =>
  el.addEventListener('click', (e) => {
    e.stopPropagation();
    fn();
  });

export function wireControls(d) {
  onClick(d.prev, () => go(d, -1));
  onClick(d.next, () => go(d, 1));
  onClick(d.rotate, () => {
    const to = nextTurn(turn(d));
    d.store.mutate('rotate pdf', (doc) => {
      const card = doc.nodes[d.node.id];
      if (card?.payload) card.payload.rotate = to;
    });
  });
  onClick(d.outside, () => d.ctx.openOutside?.());
  d.veil.addEventListener(
    'wheel',
    (e) => {
      if (d.count <= 1) return;
      e.preventDefault();
      e.stopPropagation();
      const step = wheelStep(d.wheelSum, e);
      d.wheelSum = step.sum;
      if (step.turn) go(d, step.turn);
    },
    { passive: false },
  );
}

export async function readFacts(d, payload) {
  const src = isAssetRef(payload?.assetRef) ? payload.assetRef : payload?.src || '';
  if (!src) return;
  const loader = isAssetRef(payload?.assetRef) ? (d.ctx.loadBytes ?? storeBytesLoader(payload.assetRef)) : null;
  const facts = await describePdf(d.node.id, src, loader);
  if (!facts) return;
  d.meta = facts;
  if (facts.pageCount > 0) d.count = facts.pageCount;
  paint(d);
}
