// The settings the tour changed: per key, the value before the tour and the value it left. Only
// those still holding the tour's value go back, so a change made meanwhile by someone else stays.

const ID_COUNTERS = new Set(['nextId', 'nextInsId']);

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

export function createSettingsLedger() {
  const changed = new Map();
  return {
    // Notes what `before` and `after` (two copies of the settings) differ in.
    note(before, after) {
      const keys = new Set([...Object.keys(before ?? {}), ...Object.keys(after ?? {})]);
      for (const k of keys) {
        if (ID_COUNTERS.has(k) || same(before?.[k], after?.[k])) continue;
        const had = Object.hasOwn(before ?? {}, k);
        const first = changed.get(k);
        changed.set(k, {
          had: first ? first.had : had,
          was: first ? first.was : before?.[k],
          left: after?.[k],
          present: Object.hasOwn(after ?? {}, k),
        });
      }
    },
    // Puts back, into `settings`, the keys among `only` (all when none) that still hold the
    // tour's value; answers how many it put back.
    restore(settings, only = null) {
      let n = 0;
      for (const [k, rec] of changed) {
        if (only && !only.includes(k)) continue;
        const holds = rec.present
          ? Object.hasOwn(settings, k) && same(settings[k], rec.left)
          : !Object.hasOwn(settings, k);
        changed.delete(k);
        if (!holds) continue;
        if (rec.had) settings[k] = structuredClone(rec.was);
        else delete settings[k];
        n += 1;
      }
      return n;
    },
    keys: () => [...changed.keys()],
  };
}
