// The mark strip across a card's top: the status light, five marks and the collapse chevron.
import { icon, memoryBadge as memoryGlyph, judgmentBadge } from '../chrome/chrome-icons.js';

export const MEMORY_CAP = 99;

/** The direct child of `el` carrying the class, or null: a few children, looked at in turn. */
export function childOf(el, cls) {
  for (let c = el?.firstElementChild; c; c = c.nextElementSibling) if (c.classList.contains(cls)) return c;
  return null;
}

// One row per mark, in strip order.
const MARKS = Object.freeze([
  {
    cls: 'nf-mem',
    fact: 'memories',
    counted: true,
    label: 'memories',
    press: 'memory',
    pressText: 'Show the saved memories for this node in the Inspector',
    glyph: (doc) => memoryGlyph({ doc }),
  },
  {
    cls: 'nf-judged',
    fact: 'judged',
    counted: false,
    label: 'Has a judgment',
    press: 'judgment',
    pressText: 'Show the judgment for this node in the Inspector',
    glyph: (doc) => judgmentBadge({ doc }),
  },
  {
    cls: 'nf-att',
    fact: 'attachments',
    counted: true,
    label: 'attachments',
    glyph: (doc) => icon('attachment', { doc }),
  },
  {
    cls: 'nf-pin',
    fact: 'pinned',
    counted: false,
    label: 'Pinned — this card will not move',
    press: 'unpin',
    pressText: 'Remove this pin',
    glyph: (doc) => icon('pin', { doc }),
  },
  {
    cls: 'nf-said',
    fact: 'transcribed',
    counted: false,
    label: 'Transcribed — these words came from a recording, not a keyboard',
    glyph: (doc) => icon('mic', { doc }),
  },
]);

export const STATUS_LABELS = Object.freeze({
  '': 'No status',
  todo: 'To do',
  doing: 'Doing',
  blocked: 'Blocked',
  review: 'Needs revision',
  done: 'Done',
});

export function statusLabel(status) {
  return Object.hasOwn(STATUS_LABELS, status) ? STATUS_LABELS[status] : status;
}

/** The badge text of a count: nothing below 1, the number up to 99, then "99+". */
export function memoryBadge(count) {
  if (typeof count !== 'number' || !(count >= 1)) return '';
  return count > MEMORY_CAP ? `${MEMORY_CAP}+` : String(Math.floor(count));
}

// Every strip starts alike: one is built per page and copied, which costs a fraction of
// building the marks one by one for each card that scrolls into view.
const blanks = new WeakMap(); // page -> a blank strip

export function makeStrip(doc = globalThis.document) {
  let blank = blanks.get(doc);
  if (!blank) {
    blank = buildStrip(doc);
    blanks.set(doc, blank);
  }
  return blank.cloneNode(true);
}

function buildStrip(doc) {
  const strip = doc.createElement('div');
  strip.className = 'node-strip';
  for (const row of MARKS) {
    const mark = doc.createElement('span');
    mark.className = `nf-mark ${row.cls}`;
    mark.hidden = true;
    mark.setAttribute('role', row.press ? 'button' : 'img');
    if (row.press) {
      mark.setAttribute('data-press', row.press);
      mark.title = row.pressText;
    }
    mark.setAttribute('aria-label', row.label);
    if (row.counted) {
      const sup = doc.createElement('sup');
      sup.className = 'nf-count';
      mark.append(sup);
    }
    strip.append(mark);
  }
  const chevron = doc.createElement('button');
  chevron.type = 'button';
  chevron.className = 'node-chevron';
  chevron.tabIndex = -1;
  chevron.setAttribute('aria-label', 'Collapse or expand');
  chevron.hidden = true;
  strip.append(chevron);
  return strip;
}

function paintStatus(strip, status) {
  let light = childOf(strip, 'nf-status');
  if (typeof status !== 'string') {
    light?.remove();
    return;
  }
  if (!light) {
    light = strip.ownerDocument.createElement('span');
    light.className = 'nf-mark nf-status';
    light.setAttribute('role', 'img');
  }
  if (strip.firstChild !== light) strip.prepend(light);
  if (status) light.setAttribute('data-status', status);
  else light.removeAttribute('data-status');
  light.setAttribute('aria-label', statusLabel(status));
}

export function paintStrip(cardEl, facts = {}) {
  const strip = childOf(cardEl, 'node-strip');
  if (!strip) return;
  paintStatus(strip, facts.status);
  for (const row of MARKS) {
    const mark = childOf(strip, row.cls);
    if (!mark) continue;
    const shows = row.counted ? memoryBadge(facts[row.fact]) !== '' : facts[row.fact] === true;
    // Most cards show no marks: a glyph is drawn the first time its mark shows.
    if (shows && !mark.firstElementChild?.matches('svg')) mark.prepend(row.glyph(strip.ownerDocument));
    if (row.counted) {
      const badge = memoryBadge(facts[row.fact]);
      mark.hidden = badge === '';
      const sup = childOf(mark, 'nf-count');
      if (sup && sup.textContent !== badge) sup.textContent = badge;
      mark.setAttribute('aria-label', badge ? `${badge} ${row.label}` : row.label);
    } else {
      mark.hidden = facts[row.fact] !== true;
    }
  }
}
