// Pasted text goes into a card's text field only as far as the field can hold. It is cut
// before it is inserted: ten megabytes laid into an editable field hold the page for minutes,
// only to be cut to the field's length when the card is saved. The person is told what was
// left out, in one sentence.
import { TEXT_CAPS } from '../model/schema.js';

const count = (n) => n.toLocaleString('en-US');

// How many more characters a field of `length` holds once the `selected` ones are replaced.
export function roomFor(cap, length, selected = 0) {
  return Math.max(0, cap - Math.max(0, length - Math.max(0, selected)));
}

// The first `room` characters, never ending on half of a character outside the basic plane.
export function cutToRoom(text, room) {
  if (text.length <= room) return text;
  const cut = text.slice(0, room);
  return /[\uD800-\uDBFF]$/.test(cut) ? cut.slice(0, -1) : cut;
}

export function pasteCutSentence(label, cap, kept, total) {
  if (kept === 0) return `Nothing was pasted: ${label} already holds its ${count(cap)} characters.`;
  return `Only the first ${count(kept)} of the ${count(total)} pasted characters went in: ${label} holds at most ${count(cap)} characters.`;
}

// The plain text of a paste event, cut to what the field has room for (line breaks turned into
// spaces for a one-line field, after the cut); a cut is told through `say(sentence)`.
export function pastedText(event, { field, length, selected = 0, oneLine = false, say }) {
  const { cap, label } = TEXT_CAPS[field];
  const text = event.clipboardData?.getData('text/plain') ?? '';
  const kept = cutToRoom(text, roomFor(cap, length, selected));
  if (kept.length < text.length) say?.(pasteCutSentence(label, cap, kept.length, text.length));
  return oneLine ? kept.replace(/\r\n|\r|\n/g, ' ') : kept;
}
