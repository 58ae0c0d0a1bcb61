// Three switches the person owns over what an assistant may reach beyond the board: web links,
// files on this computer, and downloads. The tools read them; only Settings writes them.
import { pageValue } from '../settings/page-value.js';

export const REACH_STORAGE_KEY = 'vantrel.ai.reach';

export const REACH = Object.freeze([
  Object.freeze({
    id: 'web',
    label: 'Attach a web link to a card',
    default: true,
    guards: 'attach_link',
    hint: 'The assistant can hang a web address on a card as an attachment. The link is stored, not the file — it opens whatever is at that address the day someone clicks it.',
    explain: [
      'Only the link is stored on the card. The site sees a request only when someone opens the entry.',
      'Nothing on this computer and no page you are signed in to can be reached this way.',
      'Pictures and clips are no longer added as links: putting one on a card needs the download switch.',
    ],
  }),
  Object.freeze({
    id: 'local',
    label: 'Add a file from this computer',
    default: false,
    guards: 'add_media_from_file',
    hint: 'The assistant can put a file that is already on this machine onto the board — the PDF it just made for you, for instance.',
    explain: [
      'The assistant chooses the path. Only file types the board can show are accepted, by the same check as your own file picker.',
      "The file is copied into the board's store.",
      'A file placed on the board is handed to whatever the assistant does next.',
    ],
  }),
  Object.freeze({
    id: 'download',
    label: 'Download a file and put it on the board',
    default: false,
    guards: 'add_media',
    hint: 'The assistant can fetch a file from the web and keep a copy in the board, or put a clip of one of the two supported video services on a card as a link. This is the only way it can put a picture or a clip from the web onto a card.',
    explain: [
      'Bytes from an https address are stored in the board through the same store and type check as your own files.',
      'A big file makes the board heavy, and anything over 64 MB is refused outright.',
      'With this switch off the assistant cannot put a picture or clip from the web on the board at all; adding one by link stays your own act, from the Add menu.',
    ],
  }),
]);

const BY_ID = new Map(REACH.map((r) => [r.id, r]));

export function cleanReach(raw) {
  const src = raw && typeof raw === 'object' && !Array.isArray(raw) ? raw : {};
  const out = {};
  for (const row of REACH) out[row.id] = typeof src[row.id] === 'boolean' ? src[row.id] : row.default;
  return out;
}

const sameReach = (a, b) => REACH.every((r) => a?.[r.id] === b?.[r.id]);

export const reachValue = pageValue(REACH_STORAGE_KEY, { clean: cleanReach, same: sameReach });

export function readReach() {
  return { ...reachValue.read() };
}

export function writeReach(id, on) {
  if (!BY_ID.has(id)) return readReach();
  return { ...reachValue.write({ ...reachValue.read(), [id]: on === true }) };
}

export function reachAllows(id) {
  return reachValue.read()[id] === true;
}

export function reachRefusal(id) {
  if (reachAllows(id)) return null;
  const row = BY_ID.get(id);
  const label = row ? row.label : id;
  return {
    ok: false,
    error: `That is switched off. The human changes it themselves, at Settings → Assistant → What the assistant may reach → "${label}". Say that path to them exactly; you cannot change it for them.`,
  };
}

export function explainReach(id) {
  const row = BY_ID.get(id);
  if (!row) return null;
  return { title: row.label, body: row.explain.join('\n\n'), close: 'Close' };
}
