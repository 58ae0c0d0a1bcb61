// The last model list each agent program answered, kept per program so the seat's pickers offer
// what is really installed even before the next read and when a read fails. A list is never
// merged: a good answer replaces it whole, a bad one leaves it in force.
import { isUsableModel } from './providers.js';
import { KEY_PREFIX_ROOT } from '../storage/names.js';
import { pageValue } from '../settings/page-value.js';
import { messageOf } from '../app/registry.js';

export const SEAT_CATALOG_COMMAND = 'seat_catalog';
export const CATALOG_KEY_PREFIX = `${KEY_PREFIX_ROOT}ai.seat-catalog.`;
export const CATALOG_FAILURE_KEY_PREFIX = `${KEY_PREFIX_ROOT}ai.seat-catalog-failure.`;

export const SILENT_EFFORT_FAILURE = Object.freeze({
  claude:
    'Claude Code does not refuse a level a model cannot take — it quietly clamps it down and still shows you the one you picked',
  codex: 'Codex does not refuse a level a model cannot take — it forwards it to the API as you typed it',
  cursor:
    'Cursor bakes the effort level into the model id, so a level this model does not list is not a model Cursor offers at all',
});
export const FAST_MODE_COST = Object.freeze({
  claude: 'Faster answers, at a higher per-token cost against your usage credits.',
  codex: '1.5× speed, and it spends your usage allowance faster.',
  cursor:
    'Cursor ships the fast tier as its own model id. What it costs against your Cursor plan is not something this app can read.',
});
export const SILENT_DEFAULT = 'the program will not tell you it ignored the level';

const text = (v) => (typeof v === 'string' ? v.trim() : '');
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
function textList(v) {
  if (!Array.isArray(v)) return [];
  const out = [];
  for (const item of v) {
    const t = text(item);
    if (t && !out.includes(t)) out.push(t);
  }
  return out;
}

const slot = (prefix, program) => pageValue(prefix + program, { clean: (raw) => raw });
const storedObject = (prefix, program) => {
  const got = slot(prefix, program).read();
  return isObject(got) ? got : null;
};

export function normaliseModel(raw) {
  if (!isObject(raw)) return null;
  const id = text(raw.id);
  if (!id || !isUsableModel(id)) return null;
  const efforts = textList(raw.efforts);
  const defaultEffort = text(raw.defaultEffort);
  return {
    id,
    label: text(raw.label) || id,
    description: text(raw.description),
    efforts,
    defaultEffort: efforts.includes(defaultEffort) ? defaultEffort : '',
    fast: raw.fast === true,
    deprecated: isObject(raw.deprecated)
      ? { replacedBy: text(raw.deprecated.replacedBy), on: text(raw.deprecated.on) }
      : null,
  };
}

function droppedNote(refused, nameless) {
  const parts = [];
  if (refused.length) {
    const shown = refused
      .slice(0, 4)
      .map((id) => `"${id}"`)
      .join(', ');
    const more = refused.length > 4 ? `, and ${refused.length - 4} more` : '';
    parts.push(
      `${refused.length} model id${refused.length === 1 ? '' : 's'} this build cannot store — ${shown}${more}`,
    );
  }
  if (nameless) parts.push(`${nameless} row${nameless === 1 ? '' : 's'} that named no model at all`);
  return parts.length
    ? `Dropped from this seat's model list: ${parts.join('; and ')}. Those models are not offered here.`
    : '';
}

export function normaliseCatalog(answer, program) {
  if (!isObject(answer)) return null;
  const models = [];
  const refused = [];
  let nameless = 0;
  for (const raw of Array.isArray(answer.models) ? answer.models : []) {
    const model = normaliseModel(raw);
    if (model) {
      if (!models.some((m) => m.id === model.id)) models.push(model);
      continue;
    }
    const id = isObject(raw) ? text(raw.id) : '';
    if (!id) nameless++;
    else if (!refused.includes(id)) refused.push(id);
  }
  const current = isObject(answer.current) ? answer.current : {};
  const notes = textList(answer.notes);
  const note = droppedNote(refused, nameless);
  if (note) notes.push(note);
  return {
    seat: text(answer.seat) || text(program),
    source: text(answer.source),
    fetchedAt: text(answer.fetchedAt),
    models,
    current: { model: text(current.model), effort: text(current.effort), fast: current.fast === true },
    notes,
  };
}

const withModels = (catalog) => (catalog && Array.isArray(catalog.models) && catalog.models.length ? catalog : null);

export function readSeatCatalog(program) {
  const stored = storedObject(CATALOG_KEY_PREFIX, text(program));
  return stored ? withModels(normaliseCatalog(stored, program)) : null;
}

export function recordSeatCatalog(program, answer) {
  const catalog = withModels(normaliseCatalog(answer, program));
  if (catalog) slot(CATALOG_KEY_PREFIX, text(program)).write(catalog);
  return catalog;
}

function normaliseFailure(raw) {
  if (!isObject(raw) || !text(raw.reason)) return null;
  return {
    reason: text(raw.reason),
    looked: textList(raw.looked),
    atMs: typeof raw.atMs === 'number' && Number.isFinite(raw.atMs) ? raw.atMs : 0,
  };
}

export function readCatalogFailure(program) {
  return normaliseFailure(storedObject(CATALOG_FAILURE_KEY_PREFIX, text(program)));
}

function storeFailure(program, reason, looked, now) {
  const failure = normaliseFailure({ reason, looked, atMs: now() });
  if (failure) slot(CATALOG_FAILURE_KEY_PREFIX, program).write(failure);
  return failure;
}

export function catalogForSeat(program, seed) {
  const stored = readSeatCatalog(program);
  if (stored) return { catalog: stored, fromSeed: false };
  const seeded = seed ? withModels(normaliseCatalog(seed, program)) : null;
  return seeded ? { catalog: seeded, fromSeed: true } : { catalog: null, fromSeed: false };
}

export function modelInCatalog(catalog, id) {
  const want = text(id);
  return catalog?.models?.find((m) => m.id === want) ?? null;
}

export function effortsForModel(catalog, id) {
  const model = modelInCatalog(catalog, id);
  return model ? [...model.efforts] : null;
}

export function modelHasFast(catalog, id) {
  return modelInCatalog(catalog, id)?.fast === true;
}

export async function refreshSeatCatalog(program, call, { now = Date.now } = {}) {
  const seat = text(program);
  if (!seat)
    return {
      ok: false,
      catalog: null,
      failure: { reason: 'No program was chosen, so there was nothing to read.', looked: [], atMs: now() },
    };
  const fail = (reason, looked) => ({
    ok: false,
    catalog: readSeatCatalog(seat),
    failure: storeFailure(seat, reason, looked, now),
  });
  let answer;
  try {
    answer = await call(SEAT_CATALOG_COMMAND, { seat });
  } catch (error) {
    return fail(`This app could not ask the machine for the model list (${messageOf(error)}).`, []);
  }
  if (!isObject(answer) || answer.ok !== true)
    return fail(text(answer?.reason) || 'The model list could not be read, and no reason was given.', answer?.looked);
  const catalog = recordSeatCatalog(seat, answer);
  if (!catalog)
    return fail(
      'The model list came back empty, or in a shape this app could not read. The list already in force has been kept.',
      answer.looked,
    );
  slot(CATALOG_FAILURE_KEY_PREFIX, seat).remove();
  return { ok: true, catalog, failure: null };
}

function shownTime(value) {
  const at = Date.parse(value);
  return Number.isNaN(at) ? value : new Date(at).toLocaleString();
}

export function describeRead(catalog) {
  if (!catalog) return 'No model list has been read on this machine yet';
  if (!catalog.source && !catalog.fetchedAt) return 'The stored model list';
  const where = catalog.source ? ` from ${catalog.source}` : '';
  const when = catalog.fetchedAt ? ` on ${shownTime(catalog.fetchedAt)}` : '';
  return `The model list read${where}${when}`;
}

export function silentEffortFor(program) {
  return SILENT_EFFORT_FAILURE[text(program)] ?? SILENT_DEFAULT;
}

export function reviewChoice(catalog, choice = {}) {
  const id = text(choice.model);
  if (!catalog || !id) return { ok: true, problems: [] };
  const model = modelInCatalog(catalog, id);
  if (!model) {
    return {
      ok: false,
      problems: [
        `${describeRead(catalog)} has no model called "${id}". Nothing has been changed for you — that is still what will start. Check the spelling, or update the list.`,
      ],
    };
  }
  const problems = [];
  if (model.deprecated) {
    const on = model.deprecated.on ? ` on ${shownTime(model.deprecated.on)}` : '';
    problems.push(`"${id}" is deprecated${on} — ${model.deprecated.replacedBy || 'a newer model'} replaces it.`);
  }
  const effort = text(choice.effort);
  const silent = silentEffortFor(catalog.seat);
  if (effort) {
    if (model.efforts.length === 0)
      problems.push(`"${id}" takes no effort setting at all, and "${effort}" is still stored against it. ${silent}.`);
    else if (!model.efforts.includes(effort))
      problems.push(`"${id}" does not offer the effort "${effort}". It offers ${model.efforts.join(', ')}. ${silent}.`);
  }
  if (choice.fast === true && !model.fast)
    problems.push(`"${id}" has no fast mode, so the speed switch does nothing for it.`);
  return { ok: problems.length === 0, problems };
}

export function failureLines(failure) {
  if (!failure) return [];
  const lines = [failure.reason];
  if (failure.looked?.length) lines.push('It looked here:', ...failure.looked);
  return lines;
}
