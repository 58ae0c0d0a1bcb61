// The shortcut service's keys: what each command is bound to (the user's rebinding or the
// default), the command a combination fires, the conflicts between bindings, and the rows the
// settings list shows. Each is handed the service's state record.

import { bindingVariants, canonVariants, cleanText, formatKeys, platformIsMac, splitCombos } from './shortcut-combo.js';

const MAX_CONFLICT_NAMES = 3;

export const isHeld = (cmd) => cmd?.rules?.held === true;

export const defaultKeysFor = (s, id) =>
  Object.hasOwn(s.defaults, id) && typeof s.defaults[id] === 'string' ? s.defaults[id] : '';

export const keysFor = (s, id) => (s.user.has(id) ? s.user.get(id) : defaultKeysFor(s, id));

function variantsOf(s, id) {
  const keys = keysFor(s, id);
  const hit = s.variantCache.get(id);
  if (hit && hit.keys === keys) return hit.variants;
  const variants = bindingVariants(keys);
  s.variantCache.set(id, { keys, variants });
  return variants;
}

// A storage that refuses writes keeps the change for this run only.
export function persist(s) {
  if (s.user.size === 0) s.stored.remove();
  else s.stored.write(Object.fromEntries(s.user));
}

export function findFor(s, combo, wantHeld) {
  if (s.disabled || !cleanText(combo)) return null;
  const wanted = canonVariants(combo);
  if (wanted.length === 0) return null;
  for (const cmd of s.order) {
    if (isHeld(cmd) !== wantHeld) continue;
    const have = variantsOf(s, cmd.id);
    if (wanted.some((v) => have.has(v))) return cmd.id;
  }
  return null;
}

// Variant -> ids using it, one entry per combination that yields it, over one kind.
function usesOf(s, wantHeld) {
  const uses = new Map();
  for (const cmd of s.order) {
    if (isHeld(cmd) !== wantHeld) continue;
    for (const combo of splitCombos(keysFor(s, cmd.id))) {
      for (const v of canonVariants(combo)) {
        if (!uses.has(v)) uses.set(v, []);
        uses.get(v).push(cmd.id);
      }
    }
  }
  return uses;
}

export function conflicts(s) {
  const out = [];
  for (const kind of [false, true]) {
    for (const [combo, ids] of usesOf(s, kind)) if (ids.length > 1) out.push({ combo, ids: [...new Set(ids)] });
  }
  return out;
}

export function conflictLabel(s, id) {
  const cmd = s.lookup(id);
  if (!cmd) return '';
  const uses = usesOf(s, isHeld(cmd));
  let clash = false;
  const others = new Set();
  for (const v of variantsOf(s, id)) {
    const ids = uses.get(v) ?? [];
    if (ids.length < 2) continue;
    clash = true;
    for (const other of ids) if (other !== id) others.add(other);
  }
  if (!clash) return '';
  if (others.size === 0) return 'duplicate shortcut';
  const names = s.order.filter((c) => others.has(c.id)).map((c) => c.label);
  const shownNames = names.slice(0, MAX_CONFLICT_NAMES).join(', ');
  return `also used by ${shownNames}${names.length > MAX_CONFLICT_NAMES ? '…' : ''}`;
}

export const hasBus = (s) => Boolean(s.bus && typeof s.bus.emit === 'function');

export function rows(s, isMac = platformIsMac()) {
  return s.order.map((cmd) => {
    const keys = keysFor(s, cmd.id);
    return {
      id: cmd.id,
      label: cmd.label,
      group: cmd.group,
      keys,
      display: formatKeys(keys, isMac),
      isDefault: cleanText(keys) === cleanText(defaultKeysFor(s, cmd.id)),
      bound: s.handlers.has(cmd.id) || (isHeld(cmd) && hasBus(s)),
      held: isHeld(cmd),
      conflict: conflictLabel(s, cmd.id),
    };
  });
}
