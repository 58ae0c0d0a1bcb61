// The History panel's words and small DOM helper: counts with their plural, a step's change in
// one line, a row's time of day.
import { el } from '../common/dom.js';

export const MARK_GLYPH = '◆';
export const NAME_CUT = 28;
export const LIST_NAMES = 6;
export const REPORT_NAMES = 5;
export const DELETE_NAMES = 4;

export function pluralWord(word, n) {
  if (n === 1) return word;
  return /[^aeiou]y$/.test(word) ? `${word.slice(0, -1)}ies` : `${word}s`;
}

export function counted(n, word) {
  return `${n} ${pluralWord(word, n)}`;
}

// "card or field" takes its plural on its last word.
export function countedPhrase(n, phrase) {
  const words = phrase.split(' ');
  words[words.length - 1] = pluralWord(words[words.length - 1], n);
  return `${n} ${words.join(' ')}`;
}

export function changeSummary(counts) {
  if (!counts) return 'no change';
  const parts = [];
  if (counts.added) parts.push(`+${counts.added}`);
  if (counts.changed) parts.push(`~${counts.changed}`);
  if (counts.removed) parts.push(`-${counts.removed}`);
  if (counts.moved) parts.push(`${counts.moved} moved`);
  if (counts.fields) parts.push(`${counts.fields} board ${pluralWord('field', counts.fields)}`);
  return parts.length ? parts.join(' · ') : 'no change';
}

// One formatter for every row: building one per call costs more than the rest of a row.
export const clock = new Intl.DateTimeFormat([], { hour: '2-digit', minute: '2-digit' });
export const timeOf = (iso) => {
  const t = Date.parse(iso);
  return Number.isFinite(t) ? clock.format(t) : '';
};

export { el };
