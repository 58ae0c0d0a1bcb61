// The standalone HTML viewer (one self-contained file that shows the board read-only, with
// panning and zooming) and the print of the board.
//
// Everything taken from the board goes into the files as escaped text or as JSON with "<"
// spelled out, so no card text can open an element or end the viewer's script. The print page
// is loaded into a sandboxed frame with an origin of its own: it reaches nothing of the page.

import { STRINGS, boardName, esc, exportBody, exportLabel } from './core.js';
import { buildSVG, pictureCards, shapeSVG, themePalette } from './raster.js';

export const PRINT_FRAME_MS = 60000;
export const PRINT_OPEN_MS = 10000;
export const PRINT_SCRIPT = new URL('./print-frame.js', import.meta.url).href;
export const PRINT_MESSAGES = Object.freeze({
  print: 'vantrel-print',
  opening: 'vantrel-print-opening',
  done: 'vantrel-print-done',
});
const SVG_NS = 'http://www.w3.org/2000/svg';
const FONT = `Inter, "Segoe UI", system-ui, sans-serif`;

// A palette colour as a CSS value: nothing that could close the rule or the style element.
function cssValue(value) {
  return String(value ?? '').replace(/[<>{};\\]/g, '');
}

function paletteFor(options) {
  const palette = options.palette ?? themePalette(options.window);
  return Object.fromEntries(Object.entries(palette).map(([k, v]) => [k, cssValue(v)]));
}

export function viewerRecords(board, options = {}) {
  return pictureCards(board, options.measure, options.only ?? null).map(({ card, parent, x, y, w, h }) => ({
    x,
    y,
    w,
    h,
    t: exportLabel(card),
    s: typeof card.status === 'string' ? card.status : '',
    b: exportBody(card),
    p: parent ? parent.id : null,
    i: card.id,
  }));
}

// The viewer, run when the file is opened. Kept to what every browser has had for years.
export const VIEWER_SCRIPT = `(function () {
  var stage = document.getElementById("stage"), world = document.getElementById("world");
  var ox = 60, oy = 60, k = 1, byId = {}, boxes = [];
  function add(host, cls, text) {
    var el = document.createElement("div");
    if (cls) el.className = cls;
    el.textContent = text;
    host.appendChild(el);
  }
  for (var i = 0; i < B.length; i++) {
    var r = B[i], box = document.createElement("div");
    box.className = "c";
    box.style.left = r.x + "px";
    box.style.top = r.y + "px";
    box.style.width = r.w + "px";
    box.style.minHeight = r.h + "px";
    add(box, "", r.t);
    if (r.s) add(box, "s", r.s);
    if (r.b) add(box, "b", r.b);
    world.appendChild(box);
    byId[r.i] = r;
    boxes.push(box);
  }
  var x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (var j = 0; j < B.length; j++) {
    B[j].mw = boxes[j].offsetWidth;
    B[j].mh = boxes[j].offsetHeight;
    x0 = Math.min(x0, B[j].x); y0 = Math.min(y0, B[j].y);
    x1 = Math.max(x1, B[j].x + B[j].mw); y1 = Math.max(y1, B[j].y + B[j].mh);
  }
  var d = "";
  for (var n = 0; n < B.length; n++) {
    var c = B[n], p = c.p !== null && Object.prototype.hasOwnProperty.call(byId, c.p) ? byId[c.p] : null;
    if (!p) continue;
    var ax = p.x + p.mw / 2, ay = p.y + p.mh, bx = c.x + c.mw / 2, by = c.y, m = (ay + by) / 2;
    d += "M " + ax + " " + ay + " C " + ax + " " + m + ", " + bx + " " + m + ", " + bx + " " + by + " ";
  }
  if (d) {
    var ns = "${SVG_NS}", wire = document.createElementNS(ns, "svg"), path = document.createElementNS(ns, "path");
    wire.setAttribute("id", "wire");
    wire.setAttribute("width", x1 - x0);
    wire.setAttribute("height", y1 - y0);
    wire.setAttribute("viewBox", x0 + " " + y0 + " " + (x1 - x0) + " " + (y1 - y0));
    wire.style.left = x0 + "px";
    wire.style.top = y0 + "px";
    path.setAttribute("d", d);
    wire.appendChild(path);
    world.insertBefore(wire, world.firstChild);
  }
  function draw() { world.style.transform = "translate(" + ox + "px," + oy + "px) scale(" + k + ")"; }
  var drag = null;
  stage.addEventListener("pointerdown", function (e) {
    drag = { x: e.clientX, y: e.clientY, ox: ox, oy: oy };
    try { stage.setPointerCapture(e.pointerId); } catch (err) {}
  });
  stage.addEventListener("pointermove", function (e) {
    if (!drag) return;
    ox = drag.ox + e.clientX - drag.x;
    oy = drag.oy + e.clientY - drag.y;
    draw();
  });
  function end() { drag = null; }
  stage.addEventListener("pointerup", end);
  stage.addEventListener("pointercancel", end);
  stage.addEventListener("wheel", function (e) {
    e.preventDefault();
    var f = e.deltaY < 0 ? 1.1 : 1 / 1.1;
    ox = e.clientX - (e.clientX - ox) * f;
    oy = e.clientY - (e.clientY - oy) * f;
    k *= f;
    draw();
  }, { passive: false });
  draw();
})();`;

function viewerStyle(p) {
  return [
    `html,body{margin:0;height:100%;overflow:hidden;background:${p.bg};color:${p.text};font:13px/1.45 ${FONT}}`,
    '#stage{position:absolute;inset:0;cursor:grab}',
    '#world{position:absolute;transform-origin:0 0}',
    `.c{position:absolute;z-index:1;box-sizing:border-box;padding:6px 9px;border:1px solid ${p.line};border-radius:4px;background:${p.card}}`,
    '#wire{position:absolute;z-index:0;pointer-events:none}',
    `#wire path{fill:none;stroke:${p.edge};stroke-width:1.5}`,
    '#shp,#shpa{position:absolute;left:0;top:0;width:1px;height:1px;overflow:visible;pointer-events:none}',
    '#shp{z-index:0}',
    '#shpa{z-index:2}',
    `.s{font-size:11px;color:${p.muted};text-transform:uppercase;letter-spacing:.06em}`,
    `.b{font-size:11px;color:${p.muted};white-space:pre-wrap}`,
    `#hud{position:fixed;left:12px;top:10px;z-index:2;color:${p.muted};font-size:11px}`,
  ].join('\n');
}

export function toHTML(board, options = {}) {
  const palette = paletteFor(options);
  const only = options.only ?? null;
  const records = JSON.stringify(viewerRecords(board, options)).replace(/</g, '\\u003c');
  const band = (name, id) => {
    const inner = shapeSVG(board, { palette, window: options.window, only, band: name });
    return inner === '' ? '' : `<svg id="${id}" xmlns="${SVG_NS}">${inner}</svg>`;
  };
  const name = esc(boardName(board));
  return (
    '<!doctype html>\n' +
    '<html lang="en"><head><meta charset="utf-8">' +
    '<meta name="viewport" content="width=device-width,initial-scale=1">' +
    `<title>${name} — ${esc(STRINGS.product)}</title>` +
    `<style>\n${viewerStyle(palette)}\n</style>` +
    '</head>' +
    `<body><div id="hud">${name} — read-only · drag to pan · wheel to zoom</div>` +
    '<div id="stage"><div id="world">' +
    band('below', 'shp') +
    band('above', 'shpa') +
    '</div></div>' +
    `<script>var B=${records};\n${VIEWER_SCRIPT}\n</script>` +
    '</body></html>\n'
  );
}

// The print page. `script` adds the frame's own print script (the sandboxed frame cannot be
// printed from outside).
export function toPrintHTML(board, options = {}) {
  const p = paletteFor(options);
  const { svg } = buildSVG(board, { ...options, palette: options.palette ?? themePalette(options.window) });
  const name = esc(boardName(board));
  const script =
    typeof options.script === 'string' && options.script !== '' ? `<script src="${esc(options.script)}"></script>` : '';
  return (
    '<!doctype html>\n' +
    `<html lang="en"><head><meta charset="utf-8"><title>${name} — ${esc(STRINGS.product)}</title><style>\n` +
    '@page{size:landscape;margin:10mm}\n' +
    `html,body{margin:0;background:${p.bg};color:${p.text};font:12px/1.45 ${FONT}}\n` +
    'h1{font-size:14px;font-weight:600;margin:0 0 6px}\n' +
    'svg{display:block;width:100%;height:auto;max-height:calc(100vh - 28px)}\n' +
    `</style>${script}</head><body><h1>${name}</h1>${svg}</body></html>\n`
  );
}

function waitForMessage(win, frame, type, ms) {
  return new Promise((resolve) => {
    // A modal print dialog holds the whole page in some engines; when it closes the message and
    // an expired timer are both due, so the timer gives queued messages one more turn first.
    const timer = setTimeout(() => setTimeout(() => finish(false), 0), ms);
    function finish(ok) {
      clearTimeout(timer);
      win.removeEventListener('message', onMessage);
      resolve(ok);
    }
    function onMessage(event) {
      if (event.source === frame.contentWindow && event.data?.type === type) finish(true);
    }
    win.addEventListener('message', onMessage);
  });
}

// Opens the system print dialog on the board. Answers {via: "print"} once the dialog has been
// asked for; the frame goes when printing ends, or after a minute at the latest.
export async function printBoard(board, options = {}) {
  const win = options.window ?? globalThis.window;
  const doc = win.document;
  const unprepared = () => new Error('The board could not be prepared for printing.');
  const html = toPrintHTML(board, { ...options, script: options.script ?? PRINT_SCRIPT });
  const frame = doc.createElement('iframe');
  frame.setAttribute('sandbox', 'allow-scripts allow-modals');
  frame.setAttribute('title', 'print');
  frame.setAttribute('aria-hidden', 'true');
  frame.setAttribute('tabindex', '-1');
  frame.style.cssText =
    'position:fixed;right:0;bottom:0;width:1px;height:1px;border:0;background:transparent;opacity:0;pointer-events:none';
  let removed = false;
  const remove = () => {
    if (removed) return;
    removed = true;
    frame.remove();
  };
  try {
    const loaded = new Promise((resolve, reject) => {
      frame.addEventListener('load', resolve, { once: true });
      frame.addEventListener('error', () => reject(unprepared()), { once: true });
    });
    frame.srcdoc = html;
    doc.body.append(frame);
    await loaded;
    const target = frame.contentWindow;
    if (!target) throw unprepared();
    const opening = waitForMessage(win, frame, PRINT_MESSAGES.opening, options.openMs ?? PRINT_OPEN_MS);
    const done = waitForMessage(win, frame, PRINT_MESSAGES.done, options.frameMs ?? PRINT_FRAME_MS);
    target.focus();
    target.postMessage({ type: PRINT_MESSAGES.print }, '*');
    if (!(await opening)) throw unprepared();
    done.then(remove);
    return { via: 'print' };
  } catch (error) {
    remove();
    throw error;
  }
}
