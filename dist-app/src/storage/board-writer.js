// Writes the open board's file text off the page's main thread. A worker keeps a copy of the
// board; the main thread tells it only what changed since it last did (board-text.js), which
// costs a look at each card and the size of the change, and the worker answers the text's
// bytes (the file as `serialize` writes it) and their content token. The bytes go to the native
// side as they are: nothing on the main thread writes out, encodes or hashes the whole board.
//
// The first time, the copy is told the whole board in slices, each its own task, so no task
// holds the page long. A worker that cannot start or fails leaves the writer unusable: callers
// then write the text on the main thread, as before.

import { boardChanges } from './board-text.js';
import { stepDelta } from '../store/store.js';

// Cards handed to the worker in one task while the copy is first filled.
export const SLICE_CARDS = 1000;

const decoder = new TextDecoder();

/**
 * Whether a value is a prepared text: {bytes (an ArrayBuffer of UTF-8), token, length}, and
 * where the writer made a text before, `splice`: how this one differs from it,
 * {base, token, edits, bytes} (board-text.js), which travels instead of the bytes when the
 * file on disk is still that text.
 */
export function isPreparedText(value) {
  return (
    value !== null && typeof value === 'object' && value.bytes instanceof ArrayBuffer && typeof value.token === 'string'
  );
}

/** The text of a prepared text (decoded once, when someone needs it as text), or the text. */
export function textOfPrepared(value) {
  if (!isPreparedText(value)) return value;
  if (typeof value.text !== 'string') value.text = decoder.decode(value.bytes);
  return value.text;
}

// How writers make their worker; tests that have no workers give one of their own.
let workerMaker = defaultWorker;
export function setWorkerMaker(make) {
  workerMaker = typeof make === 'function' ? make : defaultWorker;
}

/** Prepared text: {bytes (an ArrayBuffer of UTF-8), token, length}; see `prepare`. */
export function createBoardWriter({ makeWorker = () => workerMaker(), later = (fn) => setTimeout(fn, 0) } = {}) {
  let worker = null;
  let broken = false;
  let seen = null;
  let seq = 0;
  const waiting = new Map(); // seq -> {resolve, reject}
  const queue = []; // changes not yet handed to the worker
  let pumping = false;
  let baseAsked = false; // the copy makes its text once the queue is handed over
  // The store followed (see `follow`), and the cards its commits named since the copy was last
  // told; null: not known, the board is looked at whole.
  let followed = null;
  let unfollow = null;
  let touched = null;

  function fail(message) {
    broken = true;
    seen = null;
    touched = null;
    unfollow?.();
    unfollow = null;
    followed = null;
    queue.length = 0;
    try {
      worker?.terminate();
    } catch {
      // gone already
    }
    worker = null;
    for (const w of waiting.values()) w.reject(new Error(message));
    waiting.clear();
  }

  function start() {
    if (worker || broken) return worker;
    try {
      worker = makeWorker();
    } catch (error) {
      fail(`The board writer could not start: ${error?.message ?? error}`);
      return null;
    }
    worker.onmessage = ({ data }) => {
      const w = waiting.get(data?.seq);
      if (!w) return;
      waiting.delete(data.seq);
      if (data.ok) w.resolve(data);
      else {
        w.reject(new Error(data.message || 'the board writer failed'));
        fail(data.message || 'the board writer failed');
      }
    };
    worker.onerror = (event) => fail(`The board writer failed: ${event?.message ?? 'unknown error'}`);
    return worker;
  }

  function send(changes, want, base, known) {
    const n = (seq += 1);
    const answer = new Promise((resolve, reject) => waiting.set(n, { resolve, reject }));
    const message = base === undefined ? { seq: n, changes, want } : { seq: n, changes, want, base };
    if (known) message.known = known;
    try {
      worker.postMessage(message);
    } catch (error) {
      // a value the structured copy cannot take: the copy is not what the board is any more
      fail(`The board could not be handed to its writer: ${error?.message ?? error}`);
    }
    return answer;
  }

  // Hands queued slices over one task at a time.
  function pump() {
    if (pumping || !queue.length || !worker) return;
    pumping = true;
    later(() => {
      pumping = false;
      if (!queue.length || !worker) return;
      const changes = queue.shift();
      const base = baseAsked && !queue.length;
      if (base) baseAsked = false;
      send([changes], base ? 'base' : false).catch(() => {});
      pump();
    });
  }

  // What changed since the copy was last told, in slices of at most SLICE_CARDS cards.
  function changesOf(doc) {
    // what the commits named is the change only for the followed store's own board
    const named = followed && doc?.nodes === followed.doc?.nodes ? touched : null;
    const r = boardChanges(doc, seen, named);
    seen = r.seen;
    touched = followed ? { ids: new Set(), moved: false } : null;
    const { cards } = r.changes;
    if (cards.length <= SLICE_CARDS) return [r.changes];
    const out = [{ ...r.changes, cards: cards.slice(0, SLICE_CARDS) }];
    for (let i = SLICE_CARDS; i < cards.length; i += SLICE_CARDS) out.push({ cards: cards.slice(i, i + SLICE_CARDS) });
    return out;
  }

  return {
    /** Whether the writer can be asked (a worker could be made). */
    usable: () => !broken && Boolean(start()),
    /**
     * Follows the store whose board this writer writes: each commit's step names the cards it
     * changed, added or removed, so a look at the board for a save takes those cards only. A
     * change with no step (a re-based one) has the next look take the board whole.
     */
    follow(store) {
      if (broken || followed === store || typeof store?.on !== 'function') return;
      unfollow?.();
      followed = store;
      touched = null;
      unfollow = store.on('change', (payload) => {
        if (!touched) return;
        const delta = stepDelta(store, payload);
        if (!delta) {
          touched = null;
          return;
        }
        for (const id of Object.keys(delta.nodes)) touched.ids.add(id);
        if (delta.order || delta.moves) touched.moved = true;
      });
    },
    /**
     * Starts filling the copy with the board in the background; the copy then makes its text,
     * so a save can send what changed since. `disk` ({token, text}): the file as it was read,
     * kept as a text the first save's change can be made from.
     */
    prime(doc, disk = null) {
      if (!start()) return;
      // the text on disk, which the first change is made from
      if (disk && typeof disk.token === 'string' && typeof disk.text === 'string') {
        send([], false, undefined, { token: disk.token, text: disk.text }).catch(() => {});
      }
      queue.push(...changesOf(doc));
      baseAsked = true;
      pump();
    },
    /**
     * A promise of the board's text prepared: {bytes, token, length, splice}; rejects when it
     * cannot. `base`: the token of the copy on disk, which the change is made from when the
     * writer still has that text.
     */
    prepare(doc, base) {
      if (!start()) return Promise.reject(new Error('The board writer is not available.'));
      let changes;
      try {
        changes = [...queue.splice(0), ...changesOf(doc)];
        baseAsked = false;
      } catch (error) {
        fail(`The board's changes could not be read: ${error?.message ?? error}`);
        return Promise.reject(error);
      }
      // the last slice asks for the text; those before it only fill the copy
      const last = changes.pop();
      for (const c of changes) send([c], false).catch(() => {});
      return send([last], true, typeof base === 'string' ? base : undefined).then((data) => ({
        bytes: data.bytes,
        token: data.token,
        length: data.bytes.byteLength,
        ...(data.splice ? { splice: data.splice } : {}),
      }));
    },
    dispose() {
      fail('The board writer was closed.');
    },
  };
}

function defaultWorker() {
  if (typeof Worker !== 'function') throw new Error('this page has no workers');
  return new Worker(new URL('./board-writer-worker.js', import.meta.url), { type: 'module' });
}
