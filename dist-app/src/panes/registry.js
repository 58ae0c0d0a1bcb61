// The panes of the workspace: one table says which panes exist, which open in the drawer and
// which are separate panels that only have a launcher in the top bar. The drawer and the top
// bar both read it; `registryError` names the first rule a table breaks.

const pane = (row) => Object.freeze(row);

export const PANES = Object.freeze([
  pane({
    key: 'nodes',
    kind: 'pane',
    label: 'Node browser',
    title: 'Node browser',
    icon: 'mode-outline',
    hostId: 'drawerPaneNodes',
    seatId: 'topbarSeatNodes',
    width: 106,
  }),
  pane({
    key: 'inspector',
    kind: 'launcher',
    label: 'Inspector',
    icon: 'inspector',
    seatId: 'topbarSeatInspector',
    width: 84,
    hint: 'Inspector — properties of the selected node',
    event: 'inspector-toggle',
    signal: 'inspector',
  }),
  pane({
    key: 'arrange',
    kind: 'launcher',
    label: 'Arrange',
    icon: 'layout',
    seatId: 'topbarSeatArrange',
    width: 76,
    hint: 'Arrange — lay the board out',
    event: 'arrange-toggle',
    signal: 'arrange',
  }),
  pane({
    key: 'history',
    kind: 'launcher',
    label: 'History',
    icon: 'history',
    seatId: 'topbarSeatHistory',
    width: 28,
    hint: 'History — walk back through what changed',
    event: 'history-toggle',
    signal: 'history',
    iconOnly: true,
  }),
]);

const KINDS = new Set(['pane', 'launcher']);
const HOMES = new Set(['bar', 'menu']);
const text = (v) => (typeof v === 'string' ? v.trim() : '');
const positive = (v) => typeof v === 'number' && Number.isFinite(v) && v > 0;

/** A declaration with its defaults filled in. */
export function normalizePane(input) {
  const p = input && typeof input === 'object' ? input : {};
  const label = text(p.label);
  const kind = p.kind ?? 'pane';
  return Object.freeze({
    ...p,
    key: text(p.key),
    kind,
    label,
    title: text(p.title) || label,
    hint: text(p.hint) || `${label} — opens the ${label.toLowerCase()} panel`,
    launcher: p.launcher ?? 'bar',
    event: kind === 'pane' ? text(p.event) || 'drawer-toggle' : text(p.event),
    signal: kind === 'pane' ? text(p.signal) || 'drawer' : text(p.signal),
    iconOnly: p.iconOnly === true,
    available: p.available !== false,
  });
}

// Each rule answers its sentence for the first pane that breaks it, else nothing.
function firstBroken(list, test) {
  for (const p of list) {
    const sentence = test(p);
    if (sentence) return sentence;
  }
  return null;
}

function duplicate(list, valueOf, sentence) {
  const seen = new Set();
  for (const p of list) {
    const v = valueOf(p);
    if (!v) continue;
    if (seen.has(v)) return sentence(v);
    seen.add(v);
  }
  return null;
}

/** Null when the table holds every rule, else the first broken rule's sentence. */
export function registryError(table = PANES) {
  if (!Array.isArray(table) || table.length === 0) return 'the pane registry is empty';
  const raw = table.map((p) => (p && typeof p === 'object' ? p : {}));
  if (raw.some((p) => !text(p.key))) return 'a pane was declared with no key';
  const list = raw.map(normalizePane);
  const launcher = (p) => p.kind === 'launcher';
  const bar = (p) => p.launcher === 'bar';
  const rules = [
    () =>
      duplicate(
        list,
        (p) => p.key,
        (k) => `two panes share the key "${k}"`,
      ),
    () => firstBroken(list, (p) => !p.label && `pane "${p.key}" has no label`),
    () => firstBroken(list, (p) => !KINDS.has(p.kind) && `pane "${p.key}" declares an unknown kind "${p.kind}"`),
    () =>
      firstBroken(
        list,
        (p) => !HOMES.has(p.launcher) && `pane "${p.key}" declares an unknown launcher home "${p.launcher}"`,
      ),
    () => firstBroken(list, (p) => launcher(p) && !p.event && `launcher "${p.key}" names no bus event to emit`),
    () =>
      firstBroken(list, (p) => launcher(p) && !p.signal && `launcher "${p.key}" names no visibility signal to follow`),
    () =>
      firstBroken(
        list,
        (p) => launcher(p) && text(p.hostId) && `launcher "${p.key}" declares a host it must never paint`,
      ),
    () => firstBroken(list, (p) => launcher(p) && !bar(p) && `launcher "${p.key}" must take a top-bar seat`),
    () => firstBroken(list, (p) => bar(p) && !text(p.seatId) && `pane "${p.key}" declares no launcher id`),
    () =>
      duplicate(
        list,
        (p) => text(p.seatId),
        (id) => `two panes claim the launcher "${id}"`,
      ),
    () => firstBroken(list, (p) => bar(p) && !positive(p.width) && `pane "${p.key}" declares no seat width`),
    () =>
      firstBroken(
        list,
        (p) =>
          p.launcher === 'menu' &&
          text(p.seatId) &&
          `pane "${p.key}" is launched from a menu and must not declare a seat id`,
      ),
    () =>
      firstBroken(
        list,
        (p) =>
          p.launcher === 'menu' &&
          p.width !== undefined &&
          p.width !== null &&
          `pane "${p.key}" is launched from a menu and must not declare a seat width`,
      ),
    () => firstBroken(list, (p) => !launcher(p) && !text(p.hostId) && `pane "${p.key}" declares no host id`),
    () =>
      duplicate(
        list,
        (p) => text(p.hostId),
        (id) => `two panes claim the host "${id}"`,
      ),
    () => (list.some((p) => p.available && !launcher(p)) ? null : 'the pane registry declares no drawer pane'),
    () => (list.some((p) => p.available && bar(p)) ? null : 'the pane registry declares no top-bar seat'),
    () => tooAlike(list.filter((p) => p.available)),
  ];
  for (const rule of rules) {
    const sentence = rule();
    if (sentence) return sentence;
  }
  return null;
}

// No available label may begin another one: a search or a spoken name could not tell them apart.
function tooAlike(list) {
  const labels = list.map((p) => [p.label, p.label.trim().toLowerCase()]);
  for (let i = 0; i < labels.length; i += 1) {
    for (let j = 0; j < labels.length; j += 1) {
      if (i !== j && labels[j][1].startsWith(labels[i][1]))
        return `panes "${labels[i][0]}" and "${labels[j][0]}" are too alike to tell apart`;
    }
  }
  return null;
}

/** The available panes, normalized. */
export function availablePanes(table = PANES) {
  return table.map(normalizePane).filter((p) => p.available);
}

/** The top bar's launchers: available and launched from the bar. */
export function barSeats(table = PANES) {
  return availablePanes(table).filter((p) => p.launcher === 'bar');
}

/** The panes that open in the drawer. */
export function drawerPanes(table = PANES) {
  return availablePanes(table).filter((p) => p.kind !== 'launcher');
}

/** The declaration of `key` (normalized), or null. */
export function paneByKey(key, table = PANES) {
  const found = table.find((p) => p && text(p.key) === key);
  return found ? normalizePane(found) : null;
}

const fault = registryError();
if (fault) throw new Error(`pane registry: ${fault}`);
