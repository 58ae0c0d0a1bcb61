// Turns a reply's Markdown into sentences a voice can read: code and markup go, structure
// (headings, list items, table rows, quotes) becomes one sentence each. Replies come from agents
// and can be anything, so every pattern here is built to run in time linear in its input: each
// repeated part stops at a character that also ends or starts the next try (no nested or
// overlapping repeats), and the places a plain pattern would rescan a run are loops instead.

export const SHAPE_INPUT_CAP = 20000;

const FENCE_OPEN = /^[ \t]*(`{3,}|~{3,})/;

function isFenceClose(line, run) {
  let i = 0;
  while (line[i] === ' ' || line[i] === '\t') i += 1;
  if (!line.startsWith(run, i)) return false;
  for (let j = i + run.length; j < line.length; j += 1) {
    if (line[j] !== ' ' && line[j] !== '\t') return false;
  }
  return true;
}

// A closed block becomes one line break; from an unclosed opening to the end is one line break.
// Each line is looked at once by the opening search and at most once by a closing search.
function dropFences(text) {
  const lines = text.split('\n');
  const out = [];
  let i = 0;
  while (i < lines.length) {
    const open = FENCE_OPEN.exec(lines[i]);
    if (!open) {
      out.push(lines[i]);
      i += 1;
      continue;
    }
    let close = i + 1;
    while (close < lines.length && !isFenceClose(lines[close], open[1])) close += 1;
    // The break that replaces the block joins the text around it as an empty line.
    out.push('');
    if (close === lines.length) break;
    out.push('');
    i = close + 1;
  }
  return out.join('\n');
}

const HTML_TAG = /<\/?[A-Za-z][^<>\n]*>/g;
const IMAGE = /!\[[^[\]\n]*\]\([^()\n]*\)/g;
const LINK = /\[([^[\]\n]*)\]\([^()\n]*\)/g;
const ADDRESS = /(?<![\w/])(?:https?:\/\/|file:\/\/\/|www\.)[^\s)>\]]*/gi;
const INLINE_CODE = /`+([^`\n]*)`+/g;
const SAYABLE_CODE = /^[A-Za-z][A-Za-z ]{0,40}$/;

// The address pattern looks behind at every position it tries; a text without an address is not
// given to it at all (a plain search finds none in one pass).
const mayHoldAddress = (text) => text.includes('://') || /www\./i.test(text);

function dropInlineMarkup(text) {
  const kept = text.replace(HTML_TAG, ' ').replace(IMAGE, ' ').replace(LINK, '$1');
  return (mayHoldAddress(kept) ? kept.replace(ADDRESS, ' ') : kept).replace(INLINE_CODE, (_, inner) =>
    SAYABLE_CODE.test(inner) ? inner : ' ',
  );
}

// White space folded to one blank: only runs of two or more, and single characters that are not
// a blank, are replaced, so the ordinary single blank between words costs no replacement (a cold
// page pays for each replacement while its patterns still run interpreted).
const SPACE_RUNS = /[^\S\n]{2,}|[^\S\n ]/g;
const ANY_SPACE_RUNS = /\s{2,}|[^\S ]/g;

const RULE_LINE = /^(?:[-*_]\s*){3,}$/;
const TABLE_RULE = /^[\s:|-]*$/;
const HEADING = /^#{1,6}\s/;
const LIST_ITEM = /^(?:[-*+•‣◦]|\d+[.)])\s/;
const QUOTE_MARKS = /^(?:>\s*)+/;
const HEADING_MARK = /^#{1,6}\s+/;
const LIST_MARK = /^(?:[-*+•‣◦]|\d+[.)])\s+/;
const TASK_BOX = /^\[[ xX]\]\s*/;

const endsParagraph = (line) => line === '' || RULE_LINE.test(line) || (line.includes('|') && TABLE_RULE.test(line));
const isStructural = (line) => HEADING.test(line) || LIST_ITEM.test(line) || line[0] === '|' || line[0] === '>';

function tableCells(line) {
  let inner = line.startsWith('|') ? line.slice(1) : line;
  if (inner.endsWith('|')) inner = inner.slice(0, -1);
  return inner
    .split('|')
    .map((cell) => cell.trim())
    .filter(Boolean)
    .join(', ');
}

function structuralText(line) {
  let text = line.replace(QUOTE_MARKS, '').replace(HEADING_MARK, '');
  if (text.startsWith('|')) text = tableCells(text);
  return text.replace(LIST_MARK, '').replace(TASK_BOX, '');
}

// The word cleaning runs once over all kept lines joined by line breaks (no pattern crosses one),
// rather than line by line, so a reply of many short lines costs a handful of passes.
const EMPHASIS = [
  [/~~([^~\n]+)~~/g, '$1'],
  [/\*\*([^*\n]+)\*\*/g, '$1'],
  [/__([^_\n]+)__/g, '$1'],
  [/\*([^*\n]+)\*/g, '$1'],
  [/(^|[^\S\n])_([^_\n]+)_(?=$|[\s.,!?;:])/gm, '$1$2'],
  [/[*~]+/g, ' '],
];
const PICTOGRAPH = /[•‣\u2190-\u21FF\u2300-\u23FF\u2460-\u27BF\u2900-\u297F\u2B00-\u2BFF\uFE0F\u{1F000}-\u{1FAFF}]/gu;
const NODE_ID = /\b(?:[nN]|[oO][rR])\d+(?:[A-Za-z]+\d+)*\b/g;

function cleanLines(lines) {
  let text = lines.join('\n');
  for (const [pattern, put] of EMPHASIS) text = text.replace(pattern, put);
  return (
    text
      .replace(PICTOGRAPH, ' ')
      .replace(NODE_ID, ' ')
      // Runs of white space fold first, so the look for a mark after white space never rescans a run.
      .replace(SPACE_RUNS, ' ')
      .replace(/ ([,.;:!?])/g, '$1')
      .replace(/,(?= ?,)/g, '')
      .split('\n')
      .map((line) => line.trim())
  );
}

const isOneOf = (set) => (ch) => set.includes(ch);
const leadingJunk = isOneOf(' \t\n,;:.');
const trailingJunk = isOneOf(':;,');

function asSentence(text) {
  let start = 0;
  let end = text.length;
  while (start < end && (leadingJunk(text[start]) || /\s/.test(text[start]))) start += 1;
  while (end > start && /\s/.test(text[end - 1])) end -= 1;
  if (start === end) return '';
  if ('.!?'.includes(text[end - 1])) return text.slice(start, end);
  while (end > start && trailingJunk(text[end - 1])) end -= 1;
  return start === end ? '' : `${text.slice(start, end)}.`;
}

// Each line is a paragraph end (null), a structural sentence of its own, or paragraph words.
function sentencesOf(text) {
  const kinds = [];
  const kept = [];
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    const kind = endsParagraph(line) ? null : isStructural(line) ? 'own' : 'words';
    kinds.push(kind);
    kept.push(kind === 'own' ? structuralText(line) : kind ? line : '');
  }
  const words = cleanLines(kept);
  const sentences = [];
  let paragraph = [];
  const endParagraph = () => {
    if (paragraph.length) sentences.push(asSentence(paragraph.join(' ')));
    paragraph = [];
  };
  kinds.forEach((kind, i) => {
    if (kind === 'words') {
      paragraph.push(words[i]);
      return;
    }
    endParagraph();
    if (kind === 'own') sentences.push(asSentence(words[i]));
  });
  endParagraph();
  return sentences.filter(Boolean);
}

export function shapeForSpeech(raw) {
  const text = String(raw ?? '')
    .slice(0, SHAPE_INPUT_CAP)
    .replace(/\r\n?/g, '\n');
  return sentencesOf(dropInlineMarkup(dropFences(text)))
    .join(' ')
    .replace(ANY_SPACE_RUNS, ' ')
    .replace(/ ?\( ?\)/g, '')
    .replace(/ ?\[ ?\]/g, '')
    .replace(/ ([,.;:!?])/g, '$1')
    .replace(/([.!?])[.!?]+/g, '$1')
    .trim();
}
