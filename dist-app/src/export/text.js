// The four text exports: a Markdown outline, a Mermaid graph, an OPML outline and a CSV table.
// Each walks the board once in document order; `only` (a list or set of card ids) limits the
// cards written. Collapsed branches are written too: only the pictures skip folded cards.

import { badges, boardName, escXml, exportBody, exportLabel, walkDoc } from './core.js';
import { isRadial } from '../layout/layout-modes.js';
import { stagedModeOf } from '../layout/spawn-seat.js';

const BREAKS = /\s*(?:\r\n|\r|\n)\s*/g;

function cards(board, only) {
  const out = [];
  walkDoc(board, (card, depth, parent) => out.push({ card, depth, parent }), only ?? null);
  return out;
}

function lines(list) {
  return `${list.join('\n')}\n`;
}

export function toMarkdown(board, options = {}) {
  const out = [`# ${exportLabel({ text: boardName(board) })}`, ''];
  for (const { card, depth } of cards(board, options.only)) {
    const indent = '  '.repeat(depth);
    const marks = badges(card);
    out.push(`${indent}- ${exportLabel(card)}${marks.length > 0 ? ` (${marks.join(', ')})` : ''}`);
    const body = exportBody(card);
    if (body !== '') {
      const inner = `${indent}    `;
      out.push(`${inner}${body.replace(/\n/g, `\n${inner}`)}`);
    }
  }
  return lines(out);
}

// Mermaid ids allow letters and digits only; anything else is spelled out by its code so two
// different card ids never meet in one Mermaid id.
export function mmid(id) {
  return `N${String(id).replace(/[^a-zA-Z0-9]/g, (ch) => `_${ch.charCodeAt(0)}_`)}`;
}

export function mermaidHeader(board) {
  const mode = stagedModeOf(board);
  const note = isRadial(mode)
    ? 'mermaid lays out its own graph and has no radial shape'
    : 'mermaid lays out its own graph; direction is the only geometry it carries';
  return [`%% board layout: ${mode} — ${note}`, mode === 'right' ? 'graph LR' : 'graph TD'];
}

export function toMermaid(board, options = {}) {
  const list = cards(board, options.only);
  const out = mermaidHeader(board);
  const drawn = new Set();
  for (const { card } of list) {
    drawn.add(card.id);
    out.push(`  ${mmid(card.id)}["${exportLabel(card).replace(/"/g, "'")}"]`);
  }
  for (const { card } of list) {
    for (const kid of Array.isArray(card.kids) ? card.kids : []) {
      if (drawn.has(kid)) out.push(`  ${mmid(card.id)} --> ${mmid(kid)}`);
    }
  }
  return lines(out);
}

export function toOPML(board, options = {}) {
  const list = cards(board, options.only);
  const out = ['<?xml version="1.0" encoding="UTF-8"?>', '<opml version="2.0">'];
  out.push(`  <head><title>${escXml(boardName(board))}</title></head>`, '  <body>');
  const open = [];
  const pad = (depth) => ' '.repeat(2 * (depth + 2));
  const closeTo = (depth) => {
    while (open.length > 0 && open[open.length - 1] >= depth) {
      const d = open.pop();
      out.push(`${pad(d)}</outline>`);
    }
  };
  list.forEach(({ card, depth }, i) => {
    closeTo(depth);
    const body = exportBody(card);
    const note = body !== '' ? ` _note="${escXml(body)}"` : '';
    const deeper = i + 1 < list.length && list[i + 1].depth > depth;
    out.push(`${pad(depth)}<outline text="${escXml(exportLabel(card))}"${note}${deeper ? '>' : '/>'}`);
    if (deeper) open.push(depth);
  });
  closeTo(-Infinity);
  out.push('  </body>', '</opml>');
  return lines(out);
}

// A spreadsheet runs a cell that starts like a formula; the apostrophe keeps it text.
export function csvField(value) {
  let text = value === undefined || value === null ? '' : String(value);
  if (/^[=+\-@\t\r]/.test(text)) text = `'${text}`;
  return /[",\n\r]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

export const CSV_COLUMNS = Object.freeze([
  'id',
  'name',
  'type',
  'status',
  'due',
  'parent_id',
  'depth',
  'body',
  'updated_iso',
]);

export function toCSV(board, options = {}) {
  const text = (v) => (typeof v === 'string' ? v : '');
  const rows = [CSV_COLUMNS];
  for (const { card, depth, parent } of cards(board, options.only)) {
    rows.push([
      card.id,
      exportLabel(card),
      text(card.type),
      text(card.status),
      text(card.due),
      parent ? parent.id : '',
      depth,
      exportBody(card).replace(BREAKS, ' · '),
      text(card.updatedAt),
    ]);
  }
  return rows.map((row) => `${row.map(csvField).join(',')}\r\n`).join('');
}
