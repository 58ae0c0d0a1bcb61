// How much of a text one reading may speak: the board's read cap and the cut to whole sentences.
// Every step is one left-to-right pass, so a long text costs time in proportion to its length.

export const READ_CAP_KEY = 'voiceReadMaxChars';
export const READ_CAP_MIN = 1;
export const READ_CAP_MAX = 4000;
export const READ_CAP_DEFAULT = 100;
export const TRUNCATION_NOTICE = ' — more on screen.';

// Math.round takes halves upward, as the cap's cleaning wants.
export function cleanReadCap(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return READ_CAP_DEFAULT;
  return Math.min(READ_CAP_MAX, Math.max(READ_CAP_MIN, Math.round(value)));
}

export function readCapOf(doc) {
  return cleanReadCap(doc?.settings?.[READ_CAP_KEY]);
}

const isSpace = (ch) => /\s/.test(ch);
const isEnd = (ch) => ch === '.' || ch === '!' || ch === '?';

// Positions right after each run of ".", "!" or "?" that is followed by white space or the end.
function sentenceEnds(text) {
  const ends = [];
  let i = 0;
  while (i < text.length) {
    if (!isEnd(text[i])) {
      i += 1;
      continue;
    }
    let j = i;
    while (j < text.length && isEnd(text[j])) j += 1;
    if (j === text.length || isSpace(text[j])) ends.push(j);
    i = j;
  }
  if (ends[ends.length - 1] !== text.length) ends.push(text.length);
  return ends;
}

export function capForSpeech(text, cap) {
  const limit = cleanReadCap(cap);
  const folded = String(text ?? '')
    .replace(/\s+/g, ' ')
    .trim();
  if (!folded) return '';
  let kept = '';
  let start = 0;
  for (const end of sentenceEnds(folded)) {
    const sentence = folded.slice(start, end).trim();
    start = end;
    if (!sentence) continue;
    const joined = kept ? `${kept} ${sentence}` : sentence;
    if (joined.length > limit) break;
    kept = joined;
  }
  if (!kept) {
    const head = folded.slice(0, limit + 1);
    const space = head.lastIndexOf(' ');
    kept = space > 0 ? head.slice(0, space) : folded.slice(0, limit);
  }
  kept = kept.trim();
  return folded.length - kept.length > 10 ? kept + TRUNCATION_NOTICE : kept;
}
