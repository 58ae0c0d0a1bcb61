// The inspector's vocabulary: type words, status words, the labels of unsaved fields and the
// undo labels of commits. Frozen tables, checked when the module loads.
import { NODE_TYPES, STATUS_VALUES } from '../model/schema.js';

export const TYPE_WORDS = Object.freeze({
  concept: 'Concept',
  comment: 'Comment',
  image: 'Image',
  video: 'Video',
  pdf: 'PDF',
  voice: 'Voice note',
});

// A root card's title: its type word and "-ROOT"; a voice root says "Voice".
const ROOT_WORDS = Object.freeze({ voice: 'Voice' });

export const STATUS_WORDS = Object.freeze({
  '': 'none',
  todo: 'To do',
  doing: 'Doing',
  blocked: 'Blocked',
  review: 'Needs revision',
  done: 'Done',
});

export const DIRTY_LABELS = Object.freeze({
  text: 'Display',
  body: 'Content',
  status: 'Status',
  due: 'Due',
  tags: 'Tags',
  judgment: 'Judgment',
  attach: 'Attachments',
});

export const COMMIT_LABELS = Object.freeze({
  text: 'edit text',
  body: 'edit notes',
  status: 'set status',
  due: 'set due date',
  tags: 'edit tags',
  judgment: 'edit judgment',
  attach: 'remove attachment',
  boxW: 'resize node',
  boxH: 'resize node',
  boxScale: 'scale node',
});

export const MULTI_FIELD_LABEL = 'edit node';

function tableFault() {
  const missing = (table, keys) => keys.find((k) => !Object.hasOwn(table, k)) ?? null;
  const type = missing(TYPE_WORDS, NODE_TYPES);
  if (type !== null) return `inspector: the card type "${type}" has no type word.`;
  const status = missing(STATUS_WORDS, STATUS_VALUES);
  if (status !== null) return `inspector: the status "${status}" has no word.`;
  return null;
}
const fault = tableFault();
if (fault) throw new Error(fault);

export function typeWord(type) {
  return Object.hasOwn(TYPE_WORDS, type) ? TYPE_WORDS[type] : TYPE_WORDS.concept;
}

export function titleOf(node) {
  const type = node?.type;
  if (node?.parentId) return typeWord(type);
  return `${Object.hasOwn(ROOT_WORDS, type) ? ROOT_WORDS[type] : typeWord(type)}-ROOT`;
}

export const dirtyLabel = (name) => (Object.hasOwn(DIRTY_LABELS, name) ? DIRTY_LABELS[name] : name);

export function commitLabel(names) {
  if (names.length !== 1) return MULTI_FIELD_LABEL;
  const [name] = names;
  return Object.hasOwn(COMMIT_LABELS, name) ? COMMIT_LABELS[name] : `edit ${name}`;
}
