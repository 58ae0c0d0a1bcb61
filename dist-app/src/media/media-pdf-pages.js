// PDF pages drawn by the page itself rather than by the web view's built-in viewer, which runs
// a document's own scripts (its open action, its form actions) and cannot be told not to.
//
// The PDF.js library (dist-app/vendor/pdfjs, an unchanged release) parses the document in a
// worker and this module draws one page at a time into a canvas. No script of the document runs
// here: the library's scripting half (its sandbox bundle) is not shipped and is never asked
// for; no annotation layer is built, so links, buttons and form fields are drawn as pictures
// and take no clicks; evaluation of code made from the document is switched off, and the
// page's policy forbids it besides. Parsing never runs on the page's thread: without a worker
// the page is not drawn at all.
//
// One open document per source, shared by the cards that show it and closed with the last.

const FOLDER = new URL('../../vendor/pdfjs/', import.meta.url).href;
const LIBRARY = `${FOLDER}pdf.min.mjs`;
const WORKER = `${FOLDER}pdf.worker.min.mjs`;

export const PDF_PAGE_WORDS = Object.freeze({
  failed: 'That PDF could not be shown.',
  locked: 'That PDF is locked with a password, so its pages cannot be shown here.',
  noWorker: 'This window cannot run the PDF reader apart from the board, so PDF pages are not shown here.',
  notStored: 'That PDF is not stored on this machine, so its pages cannot be shown here.',
});

let library = null;
function pdfjs() {
  if (!library) {
    library = (async () => {
      if (typeof Worker !== 'function')
        throw Object.assign(new Error(PDF_PAGE_WORDS.noWorker), { words: PDF_PAGE_WORDS.noWorker });
      const lib = await import(LIBRARY);
      // A worker of our own making: the library would otherwise fall back to parsing on the
      // page's thread when it cannot start one.
      lib.GlobalWorkerOptions.workerPort = new Worker(WORKER, { type: 'module' });
      return lib;
    })();
    library.catch(() => {
      library = null;
    });
  }
  return library;
}

// The options every document is opened with; nothing in them lets the document act. Pictures
// in JPEG 2000, JBIG2 and CCITT are decoded by the library's plain-script decoders beside it:
// the page's policy allows no WebAssembly.
export const OPEN_OPTIONS = Object.freeze({
  isEvalSupported: false,
  enableXfa: false,
  stopAtErrors: false,
  verbosity: 0,
  useWasm: false,
  wasmUrl: FOLDER,
});

const open = new Map(); // source -> {task, doc (promise), users}

// Opens the document of `source` (the bytes come from `loadBytes` the first time) and answers
// its handle; every `acquirePdf` is matched by one `releasePdf`.
export function acquirePdf(source, loadBytes) {
  let entry = open.get(source);
  if (!entry) {
    entry = { users: 0, task: null };
    entry.doc = (async () => {
      const lib = await pdfjs();
      const bytes = typeof loadBytes === 'function' ? await loadBytes() : null;
      if (!bytes || bytes.length === 0)
        throw Object.assign(new Error(PDF_PAGE_WORDS.notStored), { words: PDF_PAGE_WORDS.notStored });
      if (open.get(source) !== entry) throw new Error('released');
      // A copy goes to the worker: the library takes the buffer it is given.
      entry.task = lib.getDocument({ ...OPEN_OPTIONS, data: new Uint8Array(bytes) });
      return { lib, doc: await entry.task.promise };
    })();
    entry.doc.catch(() => {
      if (open.get(source) === entry) open.delete(source);
    });
    open.set(source, entry);
  }
  entry.users += 1;
  return entry.doc;
}

export function releasePdf(source) {
  const entry = open.get(source);
  if (!entry) return;
  entry.users -= 1;
  if (entry.users > 0) return;
  open.delete(source);
  entry.task?.destroy().catch(() => {});
}

export function releaseAllPdf() {
  for (const entry of open.values()) entry.task?.destroy().catch(() => {});
  open.clear();
}

export function openPdfCount() {
  return open.size;
}

// The sentence for a failure to open or draw, for the card's problem line.
export function pdfFailureWords(error) {
  if (error?.words) return error.words;
  if (error?.name === 'PasswordException') return PDF_PAGE_WORDS.locked;
  return PDF_PAGE_WORDS.failed;
}

const quarter = (turn) => ((((Math.round(Number(turn) / 90) || 0) * 90) % 360) + 360) % 360;

// Draws page `number` into `canvas`, `cssWidth` pixels wide on the card and `sharpness` times
// as many in the canvas, turned by the card's quarter turn on top of the page's own rotation.
// Answers the drawn size on the card {w, h}; a newer drawing on the same canvas cancels this one.
const drawing = new WeakMap(); // canvas -> its running render task
export async function drawPdfPage({ lib, doc }, number, canvas, { cssWidth, sharpness = 1, turn = 0 }) {
  const page = await doc.getPage(Math.min(Math.max(1, number), doc.numPages));
  const rotation = (page.rotate + quarter(turn)) % 360;
  const unit = page.getViewport({ scale: 1, rotation });
  const scale = (cssWidth * sharpness) / unit.width;
  const viewport = page.getViewport({ scale, rotation });
  drawing.get(canvas)?.cancel();
  const off = canvas.ownerDocument.createElement('canvas');
  off.width = Math.max(1, Math.round(viewport.width));
  off.height = Math.max(1, Math.round(viewport.height));
  const task = page.render({
    canvas: off,
    canvasContext: off.getContext('2d'),
    viewport,
    annotationMode: lib.AnnotationMode.ENABLE,
  });
  drawing.set(canvas, task);
  try {
    await task.promise;
  } finally {
    if (drawing.get(canvas) === task) drawing.delete(canvas);
  }
  // Shown only once whole, so a turn of the page never flashes an empty sheet.
  canvas.width = off.width;
  canvas.height = off.height;
  canvas.getContext('2d').drawImage(off, 0, 0);
  return { w: cssWidth, h: (cssWidth * unit.height) / unit.width };
}

// A PDF opened outside its card: every page, one under another, drawn by this reader into the
// window's own document (an empty window of this page's origin, which carries no bridge), so
// the window too runs nothing of the document. The document is closed with the window.
export const WINDOW_PAGE_WIDTH = 860;
export async function showPdfInWindow(win, source, loadBytes, title) {
  const doc = win.document;
  doc.title = title || 'PDF';
  doc.body.style.cssText =
    'margin:0;background:#525659;display:flex;flex-direction:column;align-items:center;gap:12px;padding:12px 0';
  const say = (text) => {
    const line = doc.createElement('p');
    line.style.cssText = 'color:#fff;font:14px sans-serif';
    line.textContent = text;
    doc.body.append(line);
  };
  let pdf;
  try {
    pdf = await acquirePdf(source, loadBytes);
  } catch (error) {
    say(pdfFailureWords(error));
    return false;
  }
  win.addEventListener('pagehide', () => releasePdf(source), { once: true });
  const width = Math.min(WINDOW_PAGE_WIDTH, Math.max(200, (win.innerWidth || WINDOW_PAGE_WIDTH) - 40));
  for (let n = 1; n <= pdf.doc.numPages && !win.closed; n++) {
    const canvas = doc.createElement('canvas');
    canvas.setAttribute('role', 'img');
    canvas.setAttribute('aria-label', `Page ${n} of this PDF`);
    canvas.style.cssText = `width:${width}px;background:#fff;box-shadow:0 1px 4px #0006`;
    doc.body.append(canvas);
    try {
      const drawn = await drawPdfPage(pdf, n, canvas, {
        cssWidth: width,
        sharpness: Math.max(1, win.devicePixelRatio || 1),
      });
      canvas.style.height = `${drawn.h}px`;
    } catch (error) {
      say(pdfFailureWords(error));
      break;
    }
  }
  return true;
}
