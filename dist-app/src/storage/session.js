// Board sessions: what the page knows of a board file it opened. A session remembers the
// content token of the text it read and of every text it wrote (the newest 256), so a save
// goes only over a copy the page knows.

export const PRODUCED_LIMIT = 256;

// One counter for the page: every new session and every close takes the next number.
let activations = 0;

export function nextActivation() {
  activations += 1;
  return activations;
}

export function currentActivation() {
  return activations;
}

export function createSession({ identity, key, token, readOnly = false } = {}) {
  const activation = nextActivation();
  const produced = new Set(); // insertion order: oldest first
  let open = true;
  let current = typeof token === 'string' ? token : '';
  let generation = 0;

  return {
    identity,
    key,
    activation,
    readOnly: Boolean(readOnly),
    get open() {
      return open;
    },
    get token() {
      return current;
    },
    get generation() {
      return generation;
    },
    recordWrite(written) {
      if (!open) throw new Error('That board was closed while a save was still running.');
      produced.delete(written);
      produced.add(written);
      while (produced.size > PRODUCED_LIMIT) produced.delete(produced.values().next().value);
      current = written;
      generation += 1;
      return generation;
    },
    // A recorded write that never reached the disk: the disk still holds `previous`, so the
    // session goes back to it (unless a newer write was recorded since).
    forgetWrite(written, previous) {
      if (current !== written) return false;
      produced.delete(written);
      current = previous;
      return true;
    },
    wroteToken(candidate) {
      return produced.has(candidate);
    },
    close() {
      open = false;
      produced.clear();
      return nextActivation();
    },
    stillCurrent(candidate) {
      return open && candidate === activation;
    },
  };
}
