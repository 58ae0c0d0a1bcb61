// The ACP launches the person got working and kept: a JSON list in this machine's page storage,
// so they are offered in every project and never travel with a board.
import { CHOICE_PREFIX } from './providers.js';
import { pageStorage } from '../settings/page-value.js';

export const CONNECTIONS_KEY = `${CHOICE_PREFIX}acp.connections`;
export const MAX_NAME = 60;

const trim = (v) => (typeof v === 'string' ? v.trim() : '');
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

const NOT_KEPT =
  'This machine would not remember the connection, so it was not saved. The program and arguments you typed are still in the boxes.';

/** The name cut to `MAX_NAME` UTF-16 units without splitting a character in two. */
export function cutName(name) {
  const text = trim(name);
  if (text.length <= MAX_NAME) return text;
  let end = MAX_NAME;
  const code = text.charCodeAt(end - 1);
  if (code >= 0xd800 && code <= 0xdbff) end -= 1; // a high surrogate whose pair lies past the cut
  return text.slice(0, end);
}

export function idFromName(name) {
  return (
    trim(name)
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, '-')
      .replace(/^-+|-+$/g, '') || 'connection'
  );
}

function storedText(storage) {
  try {
    const got = storage?.getItem(CONNECTIONS_KEY);
    return typeof got === 'string' ? got : null;
  } catch {
    return null;
  }
}

export function readConnections({ storage = pageStorage() } = {}) {
  const raw = storedText(storage);
  if (raw === null) return [];
  let list;
  try {
    list = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  const out = [];
  for (const entry of list) {
    if (!isObject(entry)) continue;
    const id = trim(entry.id);
    const name = trim(entry.name);
    const command = trim(entry.command);
    if (!id || !name || !command) continue;
    out.push({ id, name, command, args: trim(entry.args) });
  }
  return out;
}

function writeConnections(list, storage) {
  try {
    if (list.length === 0) storage.removeItem(CONNECTIONS_KEY);
    else storage.setItem(CONNECTIONS_KEY, JSON.stringify(list));
    return true;
  } catch {
    return false;
  }
}

export function connectionById(id, { storage = pageStorage() } = {}) {
  const wanted = trim(id);
  return readConnections({ storage }).find((c) => c.id === wanted) ?? null;
}

export function saveConnection({ name, command, args } = {}, { storage = pageStorage() } = {}) {
  const cleanName = cutName(name);
  const program = trim(command);
  const line = trim(args);
  if (!program)
    return {
      ok: false,
      reason: 'There is no program to save yet. Fill in the Program box first, then save it.',
      id: '',
      replaced: false,
    };
  if (!cleanName)
    return {
      ok: false,
      reason: 'Give this connection a name, so you can tell it apart from the others when you open another project.',
      id: '',
      replaced: false,
    };
  const list = readConnections({ storage });
  const lower = cleanName.toLowerCase();
  const at = list.findIndex((c) => c.name.toLowerCase() === lower);
  let id;
  if (at >= 0) {
    id = list[at].id;
    list[at] = { id, name: cleanName, command: program, args: line };
  } else {
    const base = idFromName(cleanName);
    const taken = new Set(list.map((c) => c.id));
    id = base;
    for (let n = 2; taken.has(id); n += 1) id = `${base}-${n}`;
    list.push({ id, name: cleanName, command: program, args: line });
  }
  const written = storage ? writeConnections(list, storage) : false;
  const back = written ? readConnections({ storage }).find((c) => c.id === id) : null;
  if (!back || back.command !== program || back.args !== line)
    return { ok: false, reason: NOT_KEPT, id: '', replaced: false };
  return { ok: true, reason: '', id, replaced: at >= 0 };
}

export function deleteConnection(id, { storage = pageStorage() } = {}) {
  const wanted = trim(id);
  const list = readConnections({ storage });
  if (!list.some((c) => c.id === wanted))
    return {
      ok: false,
      reason: 'That connection is not saved on this machine any more, so there was nothing to delete.',
    };
  if (
    !writeConnections(
      list.filter((c) => c.id !== wanted),
      storage,
    )
  )
    return { ok: false, reason: NOT_KEPT };
  return { ok: true, reason: '' };
}
