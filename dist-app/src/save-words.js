// How a failed save is told to the person in front of the board: first one plain sentence of
// what happened and what to do about it, then, on a line of its own, the storage layer's own
// sentence, which names files and quotes the system's error. Refusals whose sentence is already
// plain (a board changed elsewhere, a save lock) are told as they are.
import { isRecord } from './plain.js';

// The native half spells the product in its camel-case form in some sentences; a notice
// spells it one way.
const PRODUCT_FORMS = /\bVanTrel\b/g;

// The reasons of a write the disk did not take, and of the two ways the page can lose track
// of its file, each with the sentence a person can act on.
const PLAIN = Object.freeze([
  [
    [
      'temp-write-failed',
      'rollback-write-failed',
      'promote-failed',
      'native-write-failed',
      'temp-not-durable',
      'promotion-not-durable',
    ],
    'Your latest changes were not saved because the projects folder refused the write; make the folder writable again, then press Ctrl+S.',
  ],
  [
    ['native-unreachable'],
    'Your latest changes were not saved because Vantrel could not reach its own desktop half; press Ctrl+S to try again, or export a copy from the File menu.',
  ],
  [
    ['unreconcilable'],
    'Your latest changes were not saved because the board file was left half-replaced on disk; export a copy from the File menu before you go further.',
  ],
]);
const PLAIN_BY_REASON = new Map(PLAIN.flatMap(([reasons, sentence]) => reasons.map((r) => [r, sentence])));

// The reason that decides the words: a refused save carries the failed write as its detail.
function reasonOf(outcome) {
  if (!isRecord(outcome)) return '';
  if (outcome.reason === 'write-failed' && isRecord(outcome.detail)) return reasonOf(outcome.detail) || 'write-failed';
  return typeof outcome.reason === 'string' ? outcome.reason : '';
}

export function oneProductName(text) {
  return String(text ?? '').replace(PRODUCT_FORMS, 'Vantrel');
}

// {plain, detail}: `detail` is the storage sentence when `plain` stands in front of it, else "".
export function saveFailureWords(sentence, outcome) {
  const said = oneProductName(sentence).trim();
  const plain = PLAIN_BY_REASON.get(reasonOf(outcome));
  if (!plain) return { plain: said, detail: '' };
  return { plain, detail: said === plain ? '' : said };
}

// The notice's text: the plain sentence, then the detail on its own line.
export function saveFailureNotice(sentence, outcome) {
  const { plain, detail } = saveFailureWords(sentence, outcome);
  return detail ? `${plain}\n${detail}` : plain;
}
