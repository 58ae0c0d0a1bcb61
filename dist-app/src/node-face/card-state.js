// A card's work state: status light, notes corner, memory, judgment, attachment, pin and
// transcription marks, tags and the due date.
import { carriesWorkFields, attachmentsOf } from '../inspector/sections.js';
import { paintStrip, childOf } from './strip.js';

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const DUE_RE = /^(\d{4})-(\d{2})-(\d{2})$/;
const TAGS_SHOWN = 2;

const blank = (v) => typeof v !== 'string' || v.trim() === '';

/** {label, overdue} for a due date of the form year-month-day, else null. */
export function dueState(due, now = new Date()) {
  const m = typeof due === 'string' ? DUE_RE.exec(due) : null;
  if (!m) return null;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  if (month < 1 || month > 12 || day < 1 || day > 31) return null;
  const today = now instanceof Date ? now : new Date(now);
  const label = `${MONTHS[month - 1]} ${day}${year === today.getFullYear() ? '' : ` ${year}`}`;
  const midnight = new Date(today.getFullYear(), today.getMonth(), today.getDate());
  const date = new Date(year, month - 1, day);
  return { label, overdue: date < midnight };
}

/** Card id → the number of its node-scoped memories. */
export function memoryCounts(doc) {
  const out = new Map();
  const records = doc?.nodeMemory?.records;
  if (!records || typeof records !== 'object') return out;
  for (const key of Object.keys(records)) {
    const r = records[key];
    if (!r || r.scope !== 'node' || typeof r.nodeId !== 'string') continue;
    out.set(r.nodeId, (out.get(r.nodeId) ?? 0) + 1);
  }
  return out;
}

function footer(el, node, work, doc) {
  const tags = work && Array.isArray(node.tags) ? node.tags.filter((t) => typeof t === 'string' && t) : [];
  const due = work ? dueState(node.due) : null;
  let box = childOf(el, 'node-state');
  if (!tags.length && !due) {
    box?.remove();
    el.classList.remove('has-state');
    return;
  }
  if (!box) {
    box = doc.createElement('span');
    box.className = 'node-state';
    el.append(box);
  }
  const parts = [];
  for (const tag of tags.slice(0, TAGS_SHOWN)) {
    const chip = doc.createElement('span');
    chip.className = 'node-tag';
    chip.textContent = tag;
    chip.title = tag;
    parts.push(chip);
  }
  if (tags.length > TAGS_SHOWN) {
    const more = doc.createElement('span');
    more.className = 'node-tag node-tag-more';
    more.textContent = `+${tags.length - TAGS_SHOWN}`;
    parts.push(more);
  }
  if (due) {
    const chip = doc.createElement('span');
    chip.className = due.overdue ? 'node-due overdue' : 'node-due';
    chip.textContent = due.label;
    parts.push(chip);
  }
  box.replaceChildren(...parts);
  el.classList.add('has-state');
}

export function paintCardState(el, node, tier, memories) {
  const work = carriesWorkFields(node.type);
  const status = typeof node.status === 'string' ? node.status : '';
  if (work && status) el.setAttribute('data-status', status);
  else el.removeAttribute('data-status');
  el.classList.toggle('has-notes', !blank(node.body));
  paintStrip(el, {
    status: work ? status : null,
    memories: work ? memories : 0,
    judged: work && !blank(node.judgment),
    pinned: node.pinned === true,
    transcribed: node.transcribed === true,
    attachments: work ? attachmentsOf(node).filter((a) => a.kind !== 'asset').length : 0,
  });
  if (tier === 'full') footer(el, node, work, el.ownerDocument);
  else {
    childOf(el, 'node-state')?.remove();
    el.classList.remove('has-state');
  }
}
