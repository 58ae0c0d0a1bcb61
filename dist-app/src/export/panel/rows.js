// The export panel's table of rows, grouped by family, with what each writes and how, and the
// limits and sentences of the outline import.
import { toMarkdown, toMermaid, toOPML, toCSV } from '../text.js';
import { toSVG, toPNGBlob, toSelectionPNGBlob } from '../raster.js';
import { toHTML } from '../html.js';
import { DOCX_MIME, toDocxBytes } from '../docx.js';
import { messageOf } from '../../app/registry.js';

export const FAMILIES = Object.freeze([
  Object.freeze({ id: 'text', heading: 'Text' }),
  Object.freeze({ id: 'raster', heading: 'Image' }),
  Object.freeze({ id: 'document', heading: 'Document' }),
  Object.freeze({ id: 'bundle', heading: 'Bundle' }),
]);

const row = (id, family, label, ext, mime, kind, make, extra = {}) =>
  Object.freeze({ id, family, label, ext, mime, kind, make, ...extra });

export const GENERATORS = Object.freeze([
  row('markdown', 'text', 'Markdown outline', 'md', 'text/markdown', 'text', (board) => toMarkdown(board)),
  row('mermaid', 'text', 'Mermaid graph', 'mmd', 'text/plain', 'text', (board) => toMermaid(board)),
  row('opml', 'text', 'OPML outline', 'opml', 'text/x-opml', 'text', (board) => toOPML(board)),
  row('csv', 'text', 'CSV table', 'csv', 'text/csv', 'text', (board) => toCSV(board)),
  row('svg', 'raster', 'Vector image (SVG)', 'svg', 'image/svg+xml', 'text', (board, o) => toSVG(board, o)),
  row('png', 'raster', 'Raster image (PNG)', 'png', 'image/png', 'blob', (board, o) => toPNGBlob(board, o)),
  row(
    'selection-png',
    'raster',
    'Selection screenshot (PNG)',
    'png',
    'image/png',
    'blob',
    (board, o) => toSelectionPNGBlob(board, o.only, o),
    {
      needsSelection: true,
    },
  ),
  row('html', 'document', 'Standalone HTML viewer', 'html', 'text/html', 'text', (board, o) => toHTML(board, o)),
  row('docx', 'document', 'Word document (DOCX)', 'docx', DOCX_MIME, 'bytes', (board) => toDocxBytes(board)),
  row('bundle', 'bundle', 'Bundle — board and its files', 'vanbundle', 'application/zip', 'consent', null),
]);

export const PRINT_ROW = Object.freeze({
  id: 'print',
  family: 'document',
  label: 'Print — save as PDF from the dialog',
  ext: 'print',
  mime: '',
  kind: 'print',
  make: null,
});

export const EXPORT_ROWS = Object.freeze(
  FAMILIES.flatMap((f) => [
    ...GENERATORS.filter((r) => r.family === f.id),
    ...(PRINT_ROW.family === f.id ? [PRINT_ROW] : []),
  ]),
);

export const IMPORT_CHAR_CAP = 200000;
export const IMPORT_CONFIRM_OVER = 200;
export const PANEL_GAP = 6;
export const PANEL_MAX_W = 420;
export const IMPORT_ACCEPT = '.md,.markdown,.txt,.opml,text/plain,text/markdown';
export const BOARD_FILE = /\.(?:json|vantrel|vanbundle)$/i;
// Bytes enough for IMPORT_CHAR_CAP characters of UTF-8, plus one, so a longer file is seen.
export const IMPORT_BYTE_CAP = IMPORT_CHAR_CAP * 4 + 4;

export const ROW_BY_ID = new Map(EXPORT_ROWS.map((r) => [r.id, r]));
export const panels = new WeakMap();

export const plural = (n, one, many) => (n === 1 ? one : many);

export function sentenceOf(error) {
  return messageOf(error, 'That did not work.');
}

// Shown for an import cut at the import cap: the user must know the rest is missing.
export function truncationNote() {
  return ` The file was longer than ${IMPORT_CHAR_CAP.toLocaleString('en-US')} characters, so the rest of it was left out.`;
}

export function el(doc, tag, className, attrs = {}) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
  return node;
}
