// The user's voice preferences in page storage: one cleaned record under one key, read back
// through the same cleaner so a damaged or hand-edited record reads as the defaults. The older
// record is read only while no current one parses, and only its loudness carries over.
import { pageStorage } from '../settings/page-value.js';
import { speakerById } from './speakers.js';

export const PREFS_KEY = 'vantrel_voice_prefs_v2';
export const LEGACY_KEY = 'vantrel_voice_prefs_v1';
export const PREFS_VERSION = 2;
export const SPEEDS = Object.freeze([1, 1.25, 1.5, 1.75, 2, 2.5, 3]);
export const DEFAULT_LANGUAGE = 'en';

// Far beyond any real record; a larger stored text is treated as absent rather than parsed.
const MAX_STORED_CHARS = 64 * 1024;

export const DEFAULTS = Object.freeze({
  version: PREFS_VERSION,
  enabled: false,
  selection: null,
  volume: 85,
  speed: 1.25,
  language: DEFAULT_LANGUAGE,
  cues: true,
  inputDevice: '',
  outputDevice: '',
  modelCache: true,
});

const LANGUAGE = /^[A-Za-z0-9][A-Za-z0-9._-]*$/;

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export function cleanLanguage(value) {
  const text = typeof value === 'string' ? value.trim() : '';
  return text.length >= 1 && text.length <= 64 && LANGUAGE.test(text) ? text : DEFAULT_LANGUAGE;
}

export function cleanInputDevice(value) {
  if (typeof value !== 'string') return '';
  const text = value.replace(/[\r\n\t]/g, ' ').trim();
  return text.length >= 1 && text.length <= 200 ? text : '';
}

function cleanVolume(value) {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  if (typeof n !== 'number' || !Number.isFinite(n)) return DEFAULTS.volume;
  return Math.min(100, Math.max(0, Math.round(n)));
}

function cleanSpeed(value) {
  return SPEEDS.includes(value) ? value : DEFAULTS.speed;
}

// Each key's cleaner, in the record's key order; `enabled` needs the cleaned selection.
const CLEANERS = [
  ['version', () => PREFS_VERSION],
  ['selection', (v) => (speakerById(v) ? v : null)],
  ['enabled', (v, out) => v === true && out.selection !== null],
  ['volume', cleanVolume],
  ['speed', cleanSpeed],
  ['language', cleanLanguage],
  ['cues', (v) => v !== false],
  ['inputDevice', cleanInputDevice],
  ['outputDevice', cleanInputDevice],
  ['modelCache', (v) => v !== false],
];

export function normalizePrefs(value) {
  if (!isPlainObject(value) || value.version !== PREFS_VERSION) return { ...DEFAULTS };
  const cleaned = {};
  for (const [key, clean] of CLEANERS) cleaned[key] = clean(value[key], cleaned);
  // Keys in the stored order, whatever order the cleaners ran in.
  return Object.fromEntries(Object.keys(DEFAULTS).map((key) => [key, cleaned[key]]));
}

export function migrateLegacy(value) {
  if (isPlainObject(value) && value.version === 1 && typeof value.readReplies === 'boolean') {
    return { ...DEFAULTS, volume: cleanVolume(value.volume) };
  }
  return { ...DEFAULTS };
}

function readJson(storage, key) {
  try {
    const text = storage?.getItem(key);
    if (typeof text !== 'string' || text.length > MAX_STORED_CHARS) return undefined;
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function loadPrefs(storage = pageStorage()) {
  const current = readJson(storage, PREFS_KEY);
  if (current !== undefined) return normalizePrefs(current);
  const legacy = readJson(storage, LEGACY_KEY);
  if (legacy !== undefined) return migrateLegacy(legacy);
  return { ...DEFAULTS };
}

export function savePrefs(prefs, storage = pageStorage()) {
  const cleaned = normalizePrefs({ ...(isPlainObject(prefs) ? prefs : {}), version: PREFS_VERSION });
  try {
    if (!storage) throw new Error('This page has no storage to keep voice preferences in.');
    storage.setItem(PREFS_KEY, JSON.stringify(cleaned));
    return { ok: true, prefs: cleaned };
  } catch (err) {
    return { ok: false, prefs: cleaned, reason: String(err?.message ?? err) };
  }
}

export function shouldSpeak(prefs, text) {
  const p = normalizePrefs(prefs);
  return p.enabled && p.selection !== null && p.volume > 0 && typeof text === 'string' && text.trim() !== '';
}

export function speechRequest(prefs, text) {
  const p = normalizePrefs(prefs);
  return {
    text,
    selectionId: p.selection,
    sid: speakerById(p.selection)?.sid ?? -1,
    speed: p.speed,
    volume: p.volume,
  };
}
