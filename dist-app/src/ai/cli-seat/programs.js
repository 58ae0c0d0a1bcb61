// The command-line programs the in-app seat can run, with their models and efforts, and their
// stored options: read, written, and checked with the native side's own sentences before a
// connect. Also what a status says of a turn (its progress, a stop, results after a stop).
//
// It is long because it is mostly a table: each program's models and options sit in one place.
import {
  CURSOR_MODES,
  CURSOR_PERMISSIONS,
  CURSOR_PLAN_REFUSAL,
  EFFORTS,
  capabilities,
  classifyFailure,
  declaresOption,
  isUsableModel,
  readSeatChoice,
  requiredOptions,
  writeSeatChoice,
  writeSeatModel,
} from '../providers.js';
import { catalogForSeat, effortsForModel, silentEffortFor } from '../seat-catalog.js';
import { nativeBridge } from '../../app/native-bridge.js';
import { report } from '../../app/crash-report.js';
import { messageOf } from '../../app/registry.js';

export const BUSY_POLL_MS = 1000;
export const REST_POLL_MS = 4000;
export const CUSTOM_MODEL = '__custom__';
export const UNCHOSEN = '__unchosen__';
export const BROWSER_SENTENCE =
  'Running a local program arrives with the desktop build — a browser page cannot start one. Open the desktop build to use Viraz EZ.';
export const CURSOR_NO_TURN_YET = Object.freeze({ ok: true, connected: false, provider: 'cursor' });
export const SEAT_KEY = 'helper';
const SHIPPED_NOTE =
  'This is the list this app shipped with. It is replaced the first time a model list is read off this machine, and never used again after that.';

const LADDER_FIVE = Object.freeze(['low', 'medium', 'high', 'xhigh', 'max']);
const m = (id, label, efforts) => ({ id, label: label ?? id, ...(efforts ? { efforts } : {}) });

export const CLI_SEATS = Object.freeze(
  [
    {
      id: 'claude',
      name: 'Claude Code',
      ladder: LADDER_FIVE,
      models: [
        m('fable', 'Fable 5'),
        m('opus', 'Opus 5'),
        m('sonnet', 'Sonnet 5'),
        m('haiku', 'Haiku 4.5'),
        m('claude-opus-4-8', 'Opus 4.8'),
        m('claude-opus-4-7', 'Opus 4.7'),
        m('claude-opus-4-6', 'Opus 4.6'),
        m('claude-sonnet-4-6', 'Sonnet 4.6'),
      ],
    },
    {
      id: 'codex',
      name: 'Codex',
      ladder: Object.freeze(['low', 'medium', 'high', 'xhigh', 'ultra', 'max']),
      models: [m('gpt-5.5'), m('gpt-5.6-sol'), m('gpt-5.6-terra')],
    },
    {
      id: 'cursor',
      name: 'Cursor',
      ladder: LADDER_FIVE,
      models: [
        m('auto', null, []),
        m('claude-opus-5', null, ['low', 'medium']),
        m('claude-opus-5-thinking', null, ['high']),
        m('claude-sonnet-5-thinking', null, ['high', 'xhigh']),
        m('claude-fable-5-thinking', 'claude-fable-5-thinking (NO ZDR)', ['high', 'xhigh']),
        m('gpt-5.3-codex', null, ['low', 'high', 'xhigh']),
        m('cursor-grok-4.6', null, ['low', 'medium', 'high', 'xhigh']),
        m('gemini-3.7-flash', null, ['high']),
        m('composer-2.5', null, []),
        m('gpt-5.2', null, []),
      ],
    },
  ].map((seat) => Object.freeze({ ...seat, models: Object.freeze(seat.models.map(Object.freeze)) })),
);

export const trim = (v) => (typeof v === 'string' ? v.trim() : '');

export function seatById(id) {
  return CLI_SEATS.find((s) => s.id === trim(id)) ?? null;
}
export const listCliConfigs = () => CLI_SEATS.map((s) => ({ id: s.id, name: s.name }));
export const programCount = () => CLI_SEATS.length;
export function programNames(joiner = 'or') {
  const names = CLI_SEATS.map((s) => s.name);
  return names.length < 2 ? names.join('') : `${names.slice(0, -1).join(', ')} ${joiner} ${names.at(-1)}`;
}
export const pickAProgramSentence = () => `Pick ${programNames()} first.`;
export const seatCanSteer = (program) => trim(program) === 'codex';
export const isDesktop = () => nativeBridge() !== null;

export function seedCatalogFor(program) {
  const seat = seatById(program);
  if (!seat) return null;
  const efforts = (model) => {
    if (model.efforts) return [...model.efforts];
    if (seat.id === 'claude') {
      const known = capabilities(model.id);
      if (!known.unknown) return [...known.efforts];
    }
    return [...seat.ladder];
  };
  return {
    seat: seat.id,
    source: '',
    fetchedAt: '',
    models: seat.models.map((x) => ({ id: x.id, label: x.label, efforts: efforts(x), fast: false })),
    notes: [SHIPPED_NOTE],
  };
}

export function seatCatalog(program) {
  return catalogForSeat(trim(program), seedCatalogFor(program));
}

// The levels a model takes: the list's own for a model it declares, else the program's ladder.
export function effortsFor(model, program) {
  const listed = effortsForModel(seatCatalog(program).catalog, model);
  return listed ?? [...(seatById(program)?.ladder ?? [])];
}

// An older build stored web access as "true" and "false"; those read as the switch they meant.
const WEB_WORDS = { true: 'on', false: 'off' };

export function readSeatKnobs(program) {
  const key = `${SEAT_KEY}.${trim(program)}`;
  const read = (field) => readSeatChoice(key, field);
  const web = read('web');
  return {
    model: read('model'),
    effort: read('effort'),
    web: WEB_WORDS[web] ?? web,
    fast: read('fast'),
    mode: read('mode'),
    permission: read('permission'),
  };
}

export function writeSeatKnobs(program, knobs = {}) {
  const key = `${SEAT_KEY}.${trim(program)}`;
  let modelRefused = '';
  for (const [field, value] of Object.entries(knobs)) {
    const text = value === UNCHOSEN ? '' : trim(value);
    if (field === 'model') {
      try {
        writeSeatModel(key, text);
      } catch (error) {
        modelRefused = messageOf(error);
      }
    } else if (['effort', 'web', 'fast', 'mode', 'permission'].includes(field)) writeSeatChoice(key, field, text);
  }
  return { modelRefused };
}

export const readActiveCliId = () => readSeatChoice(SEAT_KEY, 'provider');
export function writeActiveCliId(id) {
  writeSeatChoice(SEAT_KEY, 'provider', seatById(id) ? trim(id) : '');
}
export const activeCliConfig = () => seatById(readActiveCliId());

export function validateSeatChoice(program, knobs = {}) {
  const seat = seatById(program);
  if (!seat) return { ok: false, reason: pickAProgramSentence() };
  if (!requiredOptions(seat.id).length)
    return { ok: false, reason: `${seat.name} declares no options, so there is nothing this app can connect it with.` };
  const model = trim(knobs.model);
  if (!model) return { ok: false, reason: 'No model was chosen. Pick one before connecting.' };
  if (!isUsableModel(model))
    return { ok: false, reason: `"${model}" is not a usable model id. Ids look like claude-opus-5.` };
  const levels = effortsFor(model, seat.id);
  const stored = trim(knobs.effort);
  const effort = stored === 'none' ? '' : stored;
  if (!stored && levels.length)
    return { ok: false, reason: 'No effort was chosen. Pick a level, or "none" for a model that takes none.' };
  // A model that takes no effort ignores a stored one (it is not sent), rather than failing
  // with a list of levels that is empty.
  if (effort && levels.length) {
    if (!EFFORTS.includes(effort) && !seat.ladder.includes(effort) && !levels.includes(effort))
      return { ok: false, reason: `"${effort}" is not an effort level. The levels are ${EFFORTS.join(', ')}.` };
    if (!levels.includes(effort))
      return {
        ok: false,
        reason: `"${model}" does not take the effort "${effort}". It takes ${levels.join(', ')}. Left alone, ${silentEffortFor(seat.id)}.`,
      };
  }
  const choice = { provider: seat.id, model, effort: levels.length ? effort : '' };
  if (declaresOption(seat.id, 'web')) {
    const web = WEB_WORDS[trim(knobs.web)] ?? trim(knobs.web);
    if (web !== 'on' && web !== 'off')
      return { ok: false, reason: 'Web access was not chosen. Decide whether Viraz EZ may reach the web.' };
    choice.web = web;
  }
  if (declaresOption(seat.id, 'mode')) {
    const mode = trim(knobs.mode);
    if (!mode)
      return {
        ok: false,
        reason:
          'No mode was chosen. Ask edits the board through its tools and writes no files; Agent may also write files and run commands.',
      };
    if (!CURSOR_MODES.includes(mode))
      return { ok: false, reason: `"${mode}" is not a mode. The modes are ask, plan, agent.` };
    if (mode === 'plan') return { ok: false, reason: CURSOR_PLAN_REFUSAL };
    choice.mode = mode;
  }
  if (declaresOption(seat.id, 'permission')) {
    const permission = trim(knobs.permission);
    if (!permission)
      return {
        ok: false,
        reason: 'No permission level was chosen. Decide how much rope this program gets before connecting.',
      };
    if (!CURSOR_PERMISSIONS.includes(permission))
      return {
        ok: false,
        reason: `"${permission}" is not a permission level. The levels are force, auto-review, sandbox.`,
      };
    choice.permission = permission;
  }
  return { ok: true, choice };
}

const whole = (v) => (Number.isFinite(v) && v >= 0 ? Math.floor(v) : 0);

export function progressFrom(status) {
  const p = status?.progress;
  if (status?.busy !== true || !p || typeof p !== 'object' || !trim(p.kind)) return null;
  return {
    kind: trim(p.kind),
    steps: whole(p.steps),
    tool: trim(p.tool),
    thinkingTokens: whole(p.thinkingTokens),
    limitResetsAtS: whole(p.limitResetsAtS),
    serversReady: whole(p.serversReady),
    serversTotal: whole(p.serversTotal),
    atMs: whole(p.atMs),
  };
}

export function stopFrom(value) {
  return value && typeof value.seq === 'number' && value.seq > 0
    ? { seq: value.seq, askedTheProgram: value.askedTheProgram === true }
    : null;
}

export function tossedFrom(value) {
  if (!value || typeof value.seq !== 'number' || value.seq <= 0) return null;
  const text = typeof value.text === 'string' ? value.text : '';
  const reason = typeof value.reason === 'string' ? value.reason : '';
  if (!text.trim() && !reason.trim()) return null;
  return { seq: value.seq, ok: value.ok === true, text, reason };
}

export function explainTurnFailure(program, text, { reportFault = report } = {}) {
  const failure = classifyFailure({ message: text, seat: program });
  if (failure.kind !== 'not_signed_in') return text;
  try {
    reportFault('ai-cli-signed-out', `${trim(program)}: ${text}`);
  } catch {
    // crash reporting never stands in the way of the sentence
  }
  return `${failure.title} ${failure.action}`;
}
