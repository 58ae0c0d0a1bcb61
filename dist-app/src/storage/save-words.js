// How a failed save is told to the person in front of the board: one plain sentence of what
// happened to which board and what to do about it. The storage layer's own sentence, which names
// files on disk and quotes the system's error, is kept for the log. Refusals whose sentence is
// already plain (a board changed elsewhere, a save lock) are told as they are.
import { isRecord } from '../common/plain.js';

// The native half spells the product in its camel-case form in some sentences; a notice
// spells it one way.
const PRODUCT_FORMS = /\bVanTrel\b/g;

// The reasons of a write the disk did not take, and of the two ways the page can lose track
// of its file, each with the sentence a person can act on; `what` is "Your latest changes", or
// with the board's name "Your latest changes to "Plans"".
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
    (what) =>
      `${what} were not saved because the projects folder refused the write; make the folder writable again, then press Ctrl+S.`,
  ],
  [
    ['native-unreachable'],
    (what) =>
      `${what} were not saved because Vantrel could not reach its own desktop half; press Ctrl+S to try again, or export a copy from the File menu.`,
  ],
  [
    ['unreconcilable'],
    (what) =>
      `${what} were not saved because the board file was left half-replaced on disk; export a copy from the File menu before you go further.`,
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

const changesOf = (board) => {
  const name = typeof board === 'string' ? board.trim() : '';
  return name ? `Your latest changes to "${name}"` : 'Your latest changes';
};

// {plain, detail}: `detail` is the storage sentence when `plain` stands in front of it, else "".
// `board` is the board's name, as the person knows the file.
export function saveFailureWords(sentence, outcome, board = '') {
  const said = oneProductName(sentence).trim();
  const plain = PLAIN_BY_REASON.get(reasonOf(outcome))?.(changesOf(board));
  if (!plain) return { plain: said, detail: '' };
  return { plain, detail: said === plain ? '' : said };
}

// The notice's text: the one plain sentence. The storage layer's own sentence (the file's path
// on disk, the system's error) repeats what it says in a form no person needs, and goes to the
// log with the fault instead.
export function saveFailureNotice(sentence, outcome, board = '') {
  return saveFailureWords(sentence, outcome, board).plain;
}
