// A store folder behind fake native store commands: the answers have the native side's shapes,
// the files live in a map, and a test can make a crash-safe write fail, refuse any call, or
// hold calls back to see what the page does meanwhile.

import { tokenForText } from '../../../dist-app/src/storage/token.js';

export const ATOMIC_REFUSAL = Object.freeze({
  ok: false,
  reason: 'rollback-write-failed',
  message: 'Is a directory',
  survivor: '', // filled with the name
  // the previous board is left where it was: the sentence naming the files goes to the log only
});

// The text the edits make of `was` (each [at, cut, length]: the next `length` bytes of
// `inserted` in place of `cut` bytes at byte `at`), when `was` is the copy named `base` and the
// result the text named `token`; else null.
function spliced(was, { base, token, edits }, inserted) {
  if (typeof was !== 'string' || tokenForText(was) !== base) return null;
  const old = Buffer.from(was, 'utf8');
  const add = Buffer.from(inserted, 'utf8');
  const parts = [];
  let from = 0;
  let taken = 0;
  for (const [at, cut, length] of edits) {
    if (at < from || at + cut > old.length || taken + length > add.length) return null;
    parts.push(old.subarray(from, at), add.subarray(taken, taken + length));
    from = at + cut;
    taken += length;
  }
  parts.push(old.subarray(from));
  const made = Buffer.concat(parts).toString('utf8');
  return tokenForText(made) === token ? made : null;
}

export function fakeStoreFolder(files = {}) {
  const disk = new Map(Object.entries(files));
  const calls = [];
  const faults = {
    atomic: null, // (name, text) => a failed answer, or nothing to write
    reject: null, // (command, args) => a refusal to throw, or nothing
  };
  let gate = null;
  let release = null;

  async function call(command, args = {}) {
    calls.push({ command, args });
    if (gate) await gate;
    const refusal = faults.reject && faults.reject(command, args);
    if (refusal) throw refusal;
    // a text sent as bytes (or a Blob of them) reaches the native side as the text they spell
    const { name } = args;
    const sent = args.text instanceof Blob ? new Uint8Array(await args.text.arrayBuffer()) : args.text;
    let text = ArrayBuffer.isView(sent) ? new TextDecoder().decode(sent) : sent;
    switch (command) {
      case 'store_sweep_temps':
        return [];
      case 'store_list':
        return [...disk.keys()].filter((n) => n.startsWith(args.scan)).sort();
      case 'store_read_reconciled':
        return disk.has(name)
          ? { ok: true, text: disk.get(name), reconciled: 'nothing-to-do', modified: 1 }
          : { ok: false, reason: 'absent' };
      case 'store_snapshot':
        return [...disk].map(([n, t]) => [n, t, 1000, tokenForText(t)]);
      case 'store_home':
        return '/store';
      case 'store_write':
        disk.set(name, text);
        return null;
      case 'store_remove':
        disk.delete(name);
        return null;
      case 'store_append': {
        // only over a file of the size the page names, as the native side does it
        const size = disk.has(name) ? new TextEncoder().encode(disk.get(name)).length : null;
        if (size !== args.size) return { ok: false, reason: 'disk-changed', survivor: name, size };
        disk.set(name, disk.get(name) + text);
        return { ok: true, size: size + new TextEncoder().encode(text).length };
      }
      case 'store_write_atomic': {
        if (args.splice) {
          // the text is made from the copy on disk, as the native side makes it
          const made = spliced(disk.get(name), args.splice, text);
          if (made === null) return { ok: false, reason: 'splice-refused', survivor: name, message: 'not that copy' };
          text = made;
        }
        const failed = faults.atomic && faults.atomic(name, text);
        if (failed) return { ...failed, survivor: failed.survivor || name };
        // Compare-and-replace as the native side does it: only over a known copy, or none.
        if (Array.isArray(args.expect) && disk.has(name) && !args.expect.includes(tokenForText(disk.get(name)))) {
          const found = disk.get(name);
          return { ok: false, reason: 'disk-changed', survivor: name, token: tokenForText(found), text: found };
        }
        disk.set(name, text);
        return { ok: true, survivor: name };
      }
      default:
        throw `Command ${command} not found`;
    }
  }

  return {
    disk,
    calls,
    faults,
    call,
    names: (command) => calls.filter((c) => c.command === command).map((c) => c.args.name),
    // Holds every call until `open()`.
    close() {
      gate = new Promise((r) => (release = r));
    },
    open() {
      gate = null;
      if (release) release();
      release = null;
    },
  };
}

// Lets queued promise work (and the fake commands) run.
export const settle = async (rounds = 3) => {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setImmediate(r));
};
