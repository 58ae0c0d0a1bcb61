// The PDF interior: one page of the document drawn by the web view's own PDF viewer in an
// embedded element, with page turning, a quarter-turn rotation saved on the card, and a button
// that opens the document outside. The card is shaped by the page's box.
import { bindSource, problemLine, createMediaPanel, claimPress, cardTitle, scrollbarGutter } from "./media-dom.js";
import { describePdf, cancelPdf, pageBoxOf, paperHeight, nextTurn, storeBytesLoader, LETTER } from "./media-pdf-doc.js";
import { isAssetRef } from "./media-kinds.js";

export const VIEWER_PARAMS = "&toolbar=0&navpanes=0&statusbar=0&scrollbar=0&view=FitH";
export const SHARP_LIMIT = 1280;
// WebKitGTK's built-in viewer is PDF.js inside the PDF's own document: it opens the bytes it is
// handed and ignores the address's #page and toolbar parameters, but it follows the page
// commands of its context menu as window messages. The document of an object address is this
// page's own, so its viewer frame can be reached and told to show one page at a time and which
// page; its toolbar (this many pixels) is cut off above the paper.
export const VIEWER_TOOLBAR_PX = 32;
export const VIEWER_DRIVE_MS = Object.freeze([300, 1200, 3000]);
const MAX_PAGE_STEPS = 4000;

export function viewerMessages(page, count) {
  const back = Math.min(Math.max(count, page, 1), MAX_PAGE_STEPS);
  const out = ["context-menu-single-page"];
  for (let i = 0; i < back; i++) out.push("context-menu-previous-page");
  for (let i = 1; i < Math.min(page, MAX_PAGE_STEPS); i++) out.push("context-menu-next-page");
  return out;
}

function driveViewer(frame, page, count) {
  let inner = null;
  try {
    inner = frame.contentDocument?.querySelector("iframe, embed") ?? null;
  } catch {
    return false; // another origin's document: the address parameters are all it gets
  }
  const win = inner?.contentWindow;
  if (!win) return false;
  for (const message of viewerMessages(page, count)) win.postMessage({ message }, "*");
  return true;
}

export function viewerAddress(address, page) {
  return `${address}#page=${page}${VIEWER_PARAMS}`;
}

export function sharpness(paperWidth) {
  for (const k of [4, 2, 1]) if (k * paperWidth <= SHARP_LIMIT) return k;
  return 1;
}

export function chipText(page, count, painted = true) {
  if (!painted) return "…";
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
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = glyph;
  b.title = label;
  b.setAttribute("aria-label", label);
  return b;
}

export function createPdfInterior(ctx) {
  const { store } = ctx;
  let node = ctx.node;
  const root = document.createElement("div");
  root.className = "media-pdf";
  const stage = document.createElement("div");
  stage.className = "pdf-stage";
  const paper = document.createElement("div");
  paper.className = "pdf-paper";
  const veil = document.createElement("div");
  veil.className = "pdf-veil";
  stage.append(paper, veil);
  const panel = createMediaPanel();
  const prev = button("Previous page", "‹");
  const chip = document.createElement("span");
  chip.className = "pdf-chip";
  chip.textContent = "…";
  const next = button("Next page", "›");
  const rotate = button("Rotate this PDF a quarter turn", "⟳");
  const outside = button("Open this PDF outside Vantrel, in the system viewer", "↗");
  panel.row.append(prev, chip, next, rotate, outside);
  root.append(stage, panel.root);
  const problem = problemLine(root);
  claimPress(panel.root);
  const title = document.createElement("span");
  title.className = "pdf-title";
  const strip = ctx.cardEl?.querySelector?.(".node-strip, .card-strip");
  if (strip) strip.insertBefore(title, strip.querySelector(".node-chevron") ?? null);

  let page = 1;
  let count = Number(node.payload?.pageCount) || 0;
  let meta = null;
  let address = null;
  let viewer = null;
  let wheelSum = 0;
  let painted = false;

  const turn = () => Number(node.payload?.rotate) || 0;

  function shape() {
    const width = root.clientWidth || 208;
    const box = pageBoxOf(meta, page) ?? LETTER;
    const h = paperHeight(width, box, turn());
    stage.style.height = `${Math.round(h)}px`;
    paper.style.transform = `rotate(${turn()}deg)`;
    if (viewer) {
      const k = sharpness(width);
      const gutter = scrollbarGutter();
      Object.assign(viewer.style, {
        width: `${width * k + gutter}px`,
        height: `${h * k + VIEWER_TOOLBAR_PX}px`,
        transform: `scale(${1 / k}) translateY(-${VIEWER_TOOLBAR_PX}px)`,
        transformOrigin: "0 0",
      });
    }
  }

  let timers = [];
  const clearTimers = () => {
    for (const t of timers) clearTimeout(t);
    timers = [];
  };

  // One viewer per document address, told which page to show; a new address gets a new one.
  function showPage() {
    if (viewer && viewer.dataset.address !== (address ?? "")) {
      clearTimers();
      viewer.remove();
      viewer = null;
    }
    if (address && !viewer) {
      viewer = document.createElement("iframe");
      viewer.className = "pdf-viewer";
      viewer.dataset.address = address;
      viewer.setAttribute("type", "application/pdf");
      viewer.src = viewerAddress(address, page);
      viewer.addEventListener("load", () => {
        clearTimers();
        timers = VIEWER_DRIVE_MS.map((ms) => setTimeout(() => viewer && driveViewer(viewer, page, count), ms));
      });
      paper.append(viewer);
    } else if (viewer) {
      driveViewer(viewer, page, count);
    }
    viewer?.setAttribute("aria-label", `Page ${page} of this PDF`);
    viewer?.setAttribute("title", `Page ${page} of this PDF`);
    paint();
  }

  function paint() {
    painted = true;
    chip.textContent = chipText(page, count, painted);
    prev.disabled = page <= 1;
    next.disabled = count === 0 || page >= count;
    title.textContent = cardTitle(node.text);
    shape();
  }

  function go(delta) {
    const last = Math.max(1, count);
    const to = Math.min(last, Math.max(1, page + delta));
    if (to === page) return;
    page = to;
    showPage();
  }

  prev.addEventListener("click", (e) => {
    e.stopPropagation();
    go(-1);
  });
  next.addEventListener("click", (e) => {
    e.stopPropagation();
    go(1);
  });
  rotate.addEventListener("click", (e) => {
    e.stopPropagation();
    const to = nextTurn(turn());
    store.mutate("rotate pdf", (doc) => {
      const card = doc.nodes[node.id];
      if (card?.payload) card.payload.rotate = to;
    });
  });
  outside.addEventListener("click", (e) => {
    e.stopPropagation();
    ctx.openOutside?.();
  });
  veil.addEventListener(
    "wheel",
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
    const src = isAssetRef(payload?.assetRef) ? payload.assetRef : payload?.src || "";
    if (!src) return;
    const loader = isAssetRef(payload?.assetRef) ? (ctx.loadBytes ?? storeBytesLoader(payload.assetRef)) : null;
    const facts = await describePdf(node.id, src, loader);
    if (!facts) return;
    meta = facts;
    if (facts.pageCount > 0) count = facts.pageCount;
    paint();
  }

  const source = bindSource(node.payload, (url, reason) => {
    address = url;
    problem.set(reason);
    showPage();
  });
  readFacts(node.payload);
  const resize = typeof ResizeObserver === "function" ? new ResizeObserver(() => shape()) : null;
  resize?.observe(root);

  return {
    root,
    update(nextNode, payload) {
      const before = node.payload;
      node = nextNode;
      const more = Number(payload?.pageCount) || 0;
      if (more > count) count = more;
      source.refresh(payload);
      if ((before?.assetRef || before?.src) !== (payload?.assetRef || payload?.src)) readFacts(payload);
      paint();
    },
    destroy() {
      clearTimers();
      cancelPdf(node.id);
      source.stop();
      resize?.disconnect();
      title.remove();
      root.remove();
    },
    page: () => page,
  };
}
