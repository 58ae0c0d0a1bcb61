// The check that the declaration, the executor and the two tool lists agree: every action has an
// implementation, a known kind and claim, typed arguments and no argument asserting consent.
import { NODE_COLOURS } from '../../tray/tray-commands.js';
import { TIMEOUTS, LINE_COLOUR_IDS } from './limits.js';
import { addressKind, FENCE_FIELDS } from './schema.js';
import { ACTIONS } from './actions.js';
import { workerProxyToolList, residentStdioToolList, BOOTSTRAP_TOOLS, PORTAL_TOOLS } from './tool-lists.js';

const KINDS = ['read', 'mutation', 'ui', 'batch'];
const CLAIM_MODES = ['none', 'created', 'named'];
const ADDRESS_NAMES = ['id', 'ids', 'parentId', 'newParentId', 'otherId', 'family'];
const CONSENT_WORDS = ['human', 'consent', 'asked', 'behalf', 'permission', 'approv', 'authoris', 'authoriz'];
const PORTAL_NAMES = ['vantrel_wait_for_message', 'vantrel_reply', 'vantrel_open_board'];

function declaresType(rule) {
  return rule && typeof rule === 'object' && ['type', 'enum', 'const', 'anyOf', 'oneOf'].some((k) => k in rule);
}

function propertyNames(schema, out = []) {
  if (!schema || typeof schema !== 'object') return out;
  if (schema.properties) {
    for (const key of Object.keys(schema.properties)) {
      out.push(key);
      propertyNames(schema.properties[key], out);
    }
  }
  if (schema.items) propertyNames(schema.items, out);
  return out;
}

function isClosed(schema) {
  return schema && schema.type === 'object' && schema.additionalProperties === false && schema.properties;
}

export function catalogProblems(implementations, tables = {}) {
  const problems = [];
  const implemented = new Set(Object.keys(implementations ?? {}));
  const actions = tables.actions ?? ACTIONS;
  const names = actions.map((a) => a.name);
  for (const a of actions) {
    if (a.name !== 'apply' && !implemented.has(a.name)) problems.push(`${a.name}: declared but not implemented`);
    if (!KINDS.includes(a.kind)) problems.push(`${a.name}: unknown kind "${a.kind}"`);
    if (a.kind === 'batch' && a.claim) problems.push(`${a.name}: a batch carries no claim`);
    if (!isClosed(a.schema) && a.schema?.type !== 'object') problems.push(`${a.name}: schema is not an object schema`);
    if (a.target !== a.name) problems.push(`${a.name}: target "${a.target}" differs from the name`);
    if (typeof a.description !== 'string' || a.description.length < 20)
      problems.push(`${a.name}: description under 20 characters`);
    for (const [key, rule] of Object.entries(a.schema?.properties ?? {})) {
      if (!declaresType(rule)) problems.push(`${a.name}.${key}: declares no type`);
      const isCommandId = a.name === 'run_command' && key === 'id';
      if (ADDRESS_NAMES.includes(key) && !isCommandId && !addressKind(rule) && !addressKind(rule?.items)) {
        problems.push(`${a.name}.${key}: must be a node address argument`);
      }
    }
    for (const key of propertyNames(a.schema)) {
      if (CONSENT_WORDS.some((w) => key.toLowerCase().includes(w)))
        problems.push(`${a.name}.${key}: an argument may not assert consent`);
    }
    if (a.kind === 'ui' && !a.surface) problems.push(`${a.name}: a ui action names no surface`);
    if (a.kind === 'mutation') {
      if (!a.claim || !CLAIM_MODES.includes(a.claim.mode))
        problems.push(`${a.name}: a mutation needs a claim with a known mode`);
      else if (a.claim.mode === 'named' && !(a.claim.writes?.length || a.claim.klass))
        problems.push(`${a.name}: a named claim names no written fields and no class`);
    }
    if ((a.kind === 'read' || a.kind === 'ui') && a.claim)
      problems.push(`${a.name}: reads and ui actions carry no claim`);
  }
  for (const key of Object.keys(FENCE_FIELDS)) {
    if (CONSENT_WORDS.some((w) => key.toLowerCase().includes(w)))
      problems.push(`fence ${key}: an argument may not assert consent`);
  }
  for (const name of implemented) if (!names.includes(name)) problems.push(`${name}: implemented but not declared`);
  const invited = (tables.invitedList ?? workerProxyToolList()).map((t) => t.name);
  const resident = (tables.residentList ?? residentStdioToolList()).map((t) => t.name);
  const offered = new Set([...BOOTSTRAP_TOOLS, ...PORTAL_TOOLS].map((t) => t.name));
  for (const [label, listed] of [
    ['invited', invited],
    ['in-app', resident],
  ]) {
    for (const n of names) if (!listed.includes(n)) problems.push(`${label} list lacks ${n}`);
    for (const n of listed)
      if (!names.includes(n) && !offered.has(n)) problems.push(`${label} list offers undeclared ${n}`);
  }
  if (JSON.stringify(invited) === JSON.stringify(resident)) problems.push('the two tool lists are the same');
  for (const t of BOOTSTRAP_TOOLS) {
    if (!t.seats.every((s) => s === 'invited' || s === 'resident')) problems.push(`${t.name}: unknown seat`);
    if (t.seats.includes('resident') && /invite|claim|handle|reconnect/i.test(t.description))
      problems.push(`${t.name}: in-app bootstrap talks of invitations`);
  }
  const portal = PORTAL_TOOLS.map((t) => t.name);
  if (JSON.stringify([...portal].sort()) !== JSON.stringify([...PORTAL_NAMES].sort()))
    problems.push('the portal tools are not the three portal names');
  for (const t of PORTAL_TOOLS) {
    if (t.seats.join() !== 'invited') problems.push(`${t.name}: a portal tool is for the invited seat only`);
    if (!isClosed(t.inputSchema)) problems.push(`${t.name}: schema is not closed`);
    if (t.description.length < 20) problems.push(`${t.name}: description under 20 characters`);
    if (names.includes(t.name) || BOOTSTRAP_TOOLS.some((b) => b.name === t.name) || implemented.has(t.name))
      problems.push(`${t.name}: a portal tool is neither an action nor a bootstrap tool`);
    if (resident.includes(t.name)) problems.push(`${t.name}: a portal tool on the in-app list`);
  }
  const timeouts = tables.timeouts ?? TIMEOUTS;
  if (!(timeouts.proxyMs > timeouts.pageMs))
    problems.push(
      'timeout ladder inverted: the proxy must wait strictly longer than the page, or it reports a false timeout',
    );
  if (
    LINE_COLOUR_IDS.filter((id) => id === 'default').length !== 1 ||
    NODE_COLOURS.some((c) => c.token === 'default')
  ) {
    problems.push('a node colour token may not be called "default"');
  }
  return problems;
}

export function assertTargetsResolve(implementations, tables) {
  const problems = catalogProblems(implementations, tables);
  if (problems.length) throw new Error(`RororedAdi AI catalog drift:\n${problems.join('\n')}`);
  return true;
}
