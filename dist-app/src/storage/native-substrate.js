// The store folder as the page sees it on the desktop.
//
// At page start the folder is swept, interrupted writes of boards and the state file are
// settled, and every text file is read into memory, each once. From then on reads answer from memory at
// once, and writes change memory at once and travel to the native store commands one after the
// other on a single chain, so the page's synchronous code never waits for the disk and native
// calls never overlap or change order. A native write that fails is parked under its name and
// handed to the next crash-safe write or recovering read of that name, or to whoever asks for
// it (the autosave, the quit flush).
//
// A board write can be a compare-and-replace: it names the content tokens of the copies the
// page knows, and the native side writes only over one of those (or where there is no file),
// judged on the file as it is at write time. A refusal brings what the disk holds into memory,
// so the page's own disk checks see it from then on.
//
// When the window really goes away (a trusted `pagehide`), the calls still waiting are sent at
// once instead of one after the other: a page that is leaving never hears the answers, and
// calls queued behind an unanswered one would never leave it.
//
// A write whose call ends without an answer (a reload cancels the request the native side has
// already carried out; a bridge that times out) may or may not have landed. Memory goes back to
// the copy it replaced, as for any failed write, but later writes of that name accept both
// copies until one of them is answered: the page's next save, often its last one, must not be
// refused for a copy the page wrote itself.
//
// A leaving page also hands its last unanswered crash-safe write of each name to the next page
// of its window (`handover.js`), which writes it again before it reads the folder: what the
// page sent as it left is on disk before the next page reads it, however late the page's own
// request arrives, or if it never does.
//
// A cell holds a text, or a prepared text (its UTF-8 bytes and content token, made off the main
// thread, board-writer.js), sent to the native side as bytes and turned into text only when
// something reads it as text. The memory knows the content token of every text it got from the
// native side or with a prepared text, and answers it with the text, so the disk checks of a
// save compare tokens without hashing a board on the main thread.
//
// A prepared text that says how it differs from the text the writer made before travels as
// that change alone: the native side makes the file from the copy on disk when that copy is
// the one the change was made to, and checks the result's token. When it is not (the first
// save, another program's copy, a write that failed), the native side says so and the bytes
// go after all, on the same call's turn. A leaving page sends the bytes at once.

import { callNative, refusalText } from './desktop.js';
import { logLine } from '../app/registry.js';
import { isTempName, isAnyChatLogName, isDocumentName, STATE_FILE, ROLLBACK_SUFFIX } from './names.js';
import { tokenOfText, tokenOfTextSoon, isTokenShaped } from './token.js';
import { isPreparedText, textOfPrepared } from './board-writer.js';
import { handOver, handedOver, withdraw, withdrawAll, windowSession } from './handover.js';

// History files grow by lines added at their end (history-log.js); the native side judges only
// their first line.
const HISTORY_SUFFIX = '.history';

export const DRAIN_PASSES = 8;
// Writes of one name whose outcome is unknown, remembered for the later writes to accept.
export const UNANSWERED_KEPT = 16;

// The native side's answer to a change it could not make from the copy on disk.
export const SPLICE_REFUSED = 'splice-refused';

// The change a prepared text carries, as the write command takes it: {text (its bytes), edit};
// null when it has none that could be sent.
function spliceArgs(splice) {
  if (!splice || typeof splice !== 'object') return null;
  const { base, token, edits, bytes } = splice;
  if (!isTokenShaped(base) || !isTokenShaped(token) || !(bytes instanceof ArrayBuffer) || !Array.isArray(edits))
    return null;
  const whole = (n) => Number.isSafeInteger(n) && n >= 0;
  if (!edits.every((e) => Array.isArray(e) && e.length === 3 && e.every(whole))) return null;
  return { text: new Uint8Array(bytes), edit: { base, token, edits } };
}

export function storeKindFor(name) {
  if (name === STATE_FILE) return 'state';
  if (isDocumentName(name)) return 'document';
  if (isAnyChatLogName(name)) return 'lines';
  if (name.endsWith(HISTORY_SUFFIX)) return 'history';
  return 'json';
}

function failureOf(name, answer) {
  const a = answer && typeof answer === 'object' ? answer : {};
  const detailSentence = a.detail && typeof a.detail.sentence === 'string' ? a.detail.sentence : undefined;
  const failure = {
    ok: false,
    reason: typeof a.reason === 'string' && a.reason !== '' ? a.reason : 'native-write-failed',
    message: a.message ?? a.note ?? detailSentence ?? '',
    survivor: typeof a.survivor === 'string' && a.survivor !== '' ? a.survivor : name,
    note: a.note,
    durability: 'native-atomic',
    name,
  };
  if (a.detail !== undefined) failure.detail = a.detail;
  return failure;
}

function unreachable(name, error) {
  return {
    ok: false,
    reason: 'native-unreachable',
    message: refusalText(error),
    survivor: name,
    note: undefined,
    durability: 'native-atomic',
    name,
  };
}

// Writes the page before this one handed over as it left, each only over a copy it expected
// or over its own text (the page's own request may have landed already). They are of
// different names, so they go together. Answers the writes that were refused, with the
// sentence why, so the page can tell the user and offer the text.
async function replayHandover(call, storage, say) {
  const refused = [];
  const replay = async (entry) => {
    const args = { name: entry.name, text: entry.text, kind: entry.kind };
    if (entry.expect) args.expect = [...entry.expect, await tokenOfTextSoon(entry.text)];
    let answer;
    try {
      answer = await call('store_write_atomic', args);
    } catch (error) {
      answer = unreachable(entry.name, error);
    }
    withdraw(storage, entry.name);
    if (answer && answer.ok === true) return;
    const failure = answer && answer.reason === 'disk-changed' ? null : failureOf(entry.name, answer);
    const why = failure
      ? failure.message || failure.reason
      : 'it changed on disk since that page read it, so it was left as it is';
    logLine('warn', [`Vantrel could not write ${entry.name} to disk as the page before this one left: ${why}`], say);
    refused.push({ name: entry.name, kind: entry.kind, text: entry.text, changedOnDisk: failure === null, why });
  };
  await Promise.all(handedOver(storage).map(replay));
  return refused.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

// `options.call` replaces the bridge (tests); `options.console` the console; `options.handover`
// the window's session storage, where a leaving page hands its unanswered writes over.
export async function loadNativeSubstrate(options = {}) {
  const call = typeof options.call === 'function' ? options.call : callNative;
  const say = options.console ?? globalThis.console;
  const handover = options.handover === undefined ? windowSession() : options.handover;

  const swept = await call('store_sweep_temps', {});
  const refusedHandovers = await replayHandover(call, handover, say);
  const listed = await call('store_list', { scan: '' });
  const names = Array.isArray(listed) ? listed.filter((n) => typeof n === 'string') : [];
  const present = new Set(names);

  const midWrite = [];
  for (const name of names) {
    if (!name.endsWith(ROLLBACK_SUFFIX)) continue;
    const base = name.slice(0, -ROLLBACK_SUFFIX.length);
    if (!present.has(base) && isDocumentName(base) && !midWrite.includes(base)) midWrite.push(base);
  }
  if (midWrite.length > 0) {
    logLine(
      'warn',
      [
        `Vantrel found ${midWrite.length} board(s) left mid-write by an interrupted session and is restoring them: ${midWrite.join(', ')}`,
      ],
      say,
    );
  }

  // Only a file with a rollback copy beside it can have been left mid-write; settling any other
  // file is reading it, and the snapshot reads it anyway. So each of those is read once, and its
  // action is what settling it would have answered: nothing to do when it could be read.
  const settled = new Map();
  const settle = [];
  for (const name of [...names, ...midWrite]) {
    if (isTempName(name) || !['document', 'state'].includes(storeKindFor(name))) continue;
    settle.push(name);
    if (!present.has(`${name}${ROLLBACK_SUFFIX}`)) continue;
    const answer = await call('store_read_reconciled', { name, kind: storeKindFor(name) });
    if (answer && answer.reason === 'unreconcilable') {
      const sentence = answer.detail && answer.detail.sentence ? answer.detail.sentence : 'unreconcilable';
      logLine('warn', [`Vantrel could not write ${name} to disk: ${sentence}`], say);
    }
    settled.set(name, answer && typeof answer.reconciled === 'string' ? answer.reconciled : null);
  }

  const cells = new Map();
  const stamps = new Map();
  const tokens = new Map();
  // The open's steps are marked, so a slow start can be read step by step.
  globalThis.performance?.mark?.('open:snapshot-asked');
  const rows = await call('store_snapshot', {});
  globalThis.performance?.mark?.('open:snapshot-read');
  for (const row of Array.isArray(rows) ? rows : []) {
    if (!Array.isArray(row) || typeof row[0] !== 'string' || typeof row[1] !== 'string') continue;
    const [name, text, modified, token] = row;
    if (isTempName(name) || isAnyChatLogName(name)) continue;
    cells.set(name, text);
    if (typeof modified === 'number' && Number.isFinite(modified)) stamps.set(name, modified);
    if (isTokenShaped(token)) tokens.set(name, token);
  }
  const home = await call('store_home', {});
  const reconciled = settle.map((name) => ({
    name,
    action: settled.has(name) ? settled.get(name) : cells.has(name) ? 'nothing-to-do' : null,
  }));

  return createNativeSubstrate({
    call,
    console: say,
    handover,
    cells,
    stamps,
    tokens,
    home: typeof home === 'string' ? home : '',
    swept: Array.isArray(swept) ? swept : [],
    reconciled,
    refusedHandovers,
  });
}

// The substrate over a memory already filled (what `loadNativeSubstrate` builds). `events` is
// where the page's `pagehide` and `pageshow` arrive (the window; tests pass their own);
// `handover` the session storage the leaving page's writes are handed over in (null: none).
export function createNativeSubstrate({
  call,
  console: say = globalThis.console,
  handover = null,
  cells,
  stamps,
  tokens = new Map(), // name -> the content token of the text its cell holds, where known
  home = '',
  swept = [],
  reconciled = [],
  refusedHandovers = [],
  events = globalThis,
}) {
  const textAt = (name) => (cells.has(name) ? textOfPrepared(cells.get(name)) : null);
  const tokenAt = (name) => {
    const v = cells.get(name);
    return isPreparedText(v) ? v.token : (tokens.get(name) ?? null);
  };
  let refusedLeft = refusedHandovers;
  const parked = new Map();
  const waiting = []; // calls not sent yet, in the page's order
  const running = new Set(); // promises of the calls sent and not settled
  let chain = Promise.resolve(); // settles after the last queued call
  let inFlight = 0;
  let leaving = false;
  // Tokens that unsettled crash-safe writes of a name expected: sent out of order when the
  // page leaves, a later write must still accept the copy an earlier one would have replaced.
  const expecting = new Map(); // name -> Map(write -> tokens)
  // The last crash-safe write of each name while it has no answer: what a leaving page hands
  // over. A call that ended without an answer stays: it may never have landed.
  const unanswered = new Map(); // name -> {write, entry}

  function handOverAll() {
    // Board files first: when the session storage is full, they matter most.
    const entries = [...unanswered.values()].map((u) => u.entry);
    entries.sort((a, b) => Number(isDocumentName(b.name)) - Number(isDocumentName(a.name)));
    for (const entry of entries) handOver(handover, entry);
  }

  function send(job) {
    let answer;
    let started;
    // Counted as running before the call starts: a call that queues another must not send it
    // ahead of its own answer.
    const gate = new Promise((r) => {
      started = r;
    });
    running.add(gate);
    try {
      answer = Promise.resolve(job.run ? job.run() : call(job.command, job.args));
    } catch (error) {
      answer = Promise.reject(error);
    }
    const settled = answer
      .then(
        (value) => job.handle(null, value),
        (error) => job.handle(error ?? new Error(`${job.command} was refused without a reason.`), undefined),
      )
      .then(job.resolve, job.resolve)
      .finally(() => {
        inFlight -= 1;
        running.delete(gate);
        pump();
      });
    started(settled);
  }

  // Sends the next call once the previous one settled, or every waiting call when leaving.
  function pump() {
    while (waiting.length > 0 && (running.size === 0 || leaving)) send(waiting.shift());
  }

  // Queues one native call behind every earlier one; `handle` turns its result or refusal
  // into the value the queued promise settles with, and never throws. `run`, when given, makes
  // the call instead (it may make more than one).
  function enqueue(command, args, handle, run = null) {
    inFlight += 1;
    let resolve;
    const done = new Promise((r) => {
      resolve = r;
    });
    waiting.push({ command, args, handle, resolve, run });
    chain = done.then(() => undefined);
    pump();
    return done;
  }

  events?.addEventListener?.('pagehide', (event) => {
    // The quit flush dispatches its own `pagehide`: the page stays, and so does the order.
    if (!event || event.isTrusted !== true) return;
    leaving = true;
    handOverAll();
    pump();
  });
  events?.addEventListener?.('pageshow', () => {
    // Back from the browser's page cache: this page goes on writing and hears the answers.
    if (leaving) withdrawAll(handover);
    leaving = false;
  });

  function expectedFor(name, write, own) {
    const earlier = expecting.get(name);
    const tokens = new Set(own);
    if (earlier) for (const list of earlier.values()) for (const t of list) tokens.add(t);
    if (!earlier) expecting.set(name, new Map());
    expecting.get(name).set(write, own);
    return [...tokens];
  }

  // `known`: the answer tells what the disk holds now, so what earlier unanswered writes may
  // have left there no longer matters (calls of a staying page run one after the other).
  function settleExpectation(name, write, known) {
    const map = expecting.get(name);
    if (!map || !map.has(write)) return;
    if (known) {
      for (const earlier of [...map.keys()]) {
        map.delete(earlier);
        if (earlier === write) break;
      }
    } else {
      map.delete(write);
    }
    if (map.size === 0) expecting.delete(name);
  }

  // A write without an answer: the disk holds its text or one of the copies it could replace.
  function keepUnanswered(name, write, text, replaced) {
    if (!expecting.has(name)) expecting.set(name, new Map());
    const map = expecting.get(name);
    map.delete(write);
    map.set(write, [isPreparedText(text) ? text.token : tokenOfText(text), ...replaced]);
    while (map.size > UNANSWERED_KEPT) map.delete(map.keys().next().value);
  }

  function park(name, failure) {
    parked.set(name, failure);
    // The registry's console line never throws, so a broken console cannot lose the failure.
    logLine('warn', [`Vantrel could not write ${name} to disk: ${failure.message || failure.reason}`], say);
    return failure;
  }

  // Answers a promise of null once the call landed, or of the failure it met (which is also
  // parked for the next write of that name).
  function plain(command, name, args) {
    return enqueue(command, args, (error) => {
      if (!error) return null;
      const failure = unreachable(name, error);
      park(name, failure);
      return failure;
    });
  }

  const substrate = {
    kind: 'native',
    prefix: '',
    home,
    swept,
    reconciled,
    // The writes the page before this one handed over and the disk refused; each answered once.
    takeRefusedHandovers() {
      const out = refusedLeft;
      refusedLeft = [];
      return out;
    },
    read(name) {
      return textAt(name);
    },
    exists(name) {
      return cells.has(name);
    },
    list(scan = '') {
      const out = [];
      for (const name of cells.keys()) if (name.startsWith(scan)) out.push(name);
      return out.sort();
    },
    stamp(name) {
      return stamps.has(name) ? stamps.get(name) : null;
    },
    write(name, text) {
      const value = String(text);
      cells.set(name, value);
      stamps.delete(name);
      tokens.delete(name);
      plain('store_write', name, { name, text: value });
    },
    // Answers a promise of null once the file is gone from disk, or of the failure.
    remove(name) {
      if (!cells.has(name)) return Promise.resolve(null);
      cells.delete(name);
      stamps.delete(name);
      tokens.delete(name);
      return plain('store_remove', name, { name });
    },
    // Writes go over what the native side finds at write time, so the page's checks need not
    // guard against other writers with lock files.
    guardsWrites: true,
    // `options.expect`: the content tokens of the copies this write may replace; the write is
    // refused ("disk-changed") over any other copy. Without it the write replaces whatever is there.
    writeAtomicText(name, text, options = {}) {
      const held = parked.get(name);
      if (held) {
        parked.delete(name);
        return held;
      }
      const value = isPreparedText(text) ? text : String(text);
      const hadPrevious = cells.has(name);
      const previous = hadPrevious ? cells.get(name) : null;
      const previousToken = tokens.get(name);
      // memory goes back to the copy this write replaced, token and all
      const restore = () => {
        if (hadPrevious) cells.set(name, previous);
        else cells.delete(name);
        if (previousToken) tokens.set(name, previousToken);
        else tokens.delete(name);
      };
      cells.set(name, value);
      stamps.delete(name);
      tokens.delete(name);
      // a prepared text travels as its bytes, or as its change
      const args = {
        name,
        text: isPreparedText(value) ? new Uint8Array(value.bytes) : value,
        kind: storeKindFor(name),
      };
      const write = {};
      const guarded = Array.isArray(options.expect);
      const own = guarded ? options.expect.filter((t) => typeof t === 'string') : [];
      if (guarded) args.expect = expectedFor(name, write, own);
      // Only a change made to a copy this write may replace is sent as a change: any other
      // would be refused, and the bytes sent after all.
      const splice =
        guarded && isPreparedText(value) && own.includes(value.splice?.base) ? spliceArgs(value.splice) : null;
      // the text is written out of a prepared text only if the page leaves with it unanswered
      const entry = {
        name,
        kind: args.kind,
        get text() {
          return textOfPrepared(value);
        },
        expect: guarded ? args.expect : null,
      };
      unanswered.set(name, { write, entry });
      if (leaving) handOver(handover, entry);
      const handle = (error, answer) => {
        if (error) keepUnanswered(name, write, value, guarded ? own : []);
        else if (guarded)
          settleExpectation(name, write, answer && (answer.ok === true || answer.reason === 'disk-changed'));
        if (!error && unanswered.get(name)?.write === write) {
          unanswered.delete(name);
          if (leaving) withdraw(handover, name);
        }
        if (!error && answer && answer.ok === true) return { ok: true, survivor: name, durability: 'native-atomic' };
        if (!error && answer && answer.reason === 'disk-changed') {
          // The disk holds another copy: memory follows it, unless a newer write replaced it.
          const found = typeof answer.text === 'string' ? answer.text : null;
          if (cells.get(name) === value) {
            if (found === null) restore();
            else {
              cells.set(name, found);
              if (isTokenShaped(answer.token)) tokens.set(name, answer.token);
            }
          }
          return { ok: false, reason: 'disk-changed', name, found: { text: found, token: answer.token ?? null } };
        }
        // Memory goes back to what the disk still holds, unless a newer write replaced it.
        if (cells.get(name) === value) restore();
        return park(name, error ? unreachable(name, error) : failureOf(name, answer));
      };
      const run = splice
        ? async () => {
            if (!leaving) {
              const answer = await call('store_write_atomic', { ...args, text: splice.text, splice: splice.edit });
              if (!answer || answer.reason !== SPLICE_REFUSED) return answer;
            }
            return call('store_write_atomic', args);
          }
        : null;
      const settled = enqueue('store_write_atomic', args, handle, run);
      return { ok: true, survivor: name, durability: 'native-atomic-pending', settled };
    },
    // Adds `text` at the end of a file the page knows to be `size` bytes on disk. Answers at
    // once; `settled` tells how it went: {ok true, size}, or a failure (the file was another
    // size, or the write failed). A failure is not parked: the writer writes the file whole next.
    // Refused while a whole write of the name has no answer, and on a leaving page: the whole
    // text is what a leaving page hands over, so it must hold every line.
    appendText(name, text, size) {
      if (!cells.has(name) || leaving || unanswered.has(name)) return { ok: false, reason: 'unanswered' };
      const before = cells.get(name);
      const after = textOfPrepared(before) + text;
      cells.set(name, after);
      stamps.delete(name);
      tokens.delete(name);
      const handle = (error, answer) => {
        if (!error && answer && answer.ok === true) return { ok: true, size: answer.size };
        if (cells.get(name) === after) cells.set(name, before);
        const failure = error ? unreachable(name, error) : failureOf(name, answer);
        logLine('warn', [`Vantrel could not add to ${name} on disk: ${failure.message || failure.reason}`], say);
        return failure;
      };
      const settled = enqueue('store_append', { name, text, size }, handle);
      return { ok: true, survivor: name, durability: 'native-append-pending', settled };
    },
    readReconciledText(name) {
      const held = parked.get(name);
      if (held) {
        parked.delete(name);
        return { ok: false, reason: 'unreconcilable', detail: held };
      }
      if (!cells.has(name)) return { ok: false, reason: 'absent' };
      // the token where it is known; the text only when someone reads it
      const value = cells.get(name);
      const token = tokenAt(name);
      return token
        ? {
            ok: true,
            get text() {
              return textOfPrepared(value);
            },
            token,
            reconciled: 'nothing-to-do',
          }
        : { ok: true, text: value, reconciled: 'nothing-to-do' };
    },
    sweepTemps() {
      return swept;
    },
    async flush() {
      for (let pass = 0; pass < DRAIN_PASSES; pass++) {
        const seen = chain;
        await Promise.all([seen, ...running]);
        if (chain === seen && running.size === 0) break;
      }
      return [...parked.values()];
    },
    pending() {
      return inFlight;
    },
    // Collects the parked failure of a name; with `expected`, only when it is that one.
    takeWriteFailure(name, expected) {
      const held = parked.get(name);
      if (!held || (expected !== undefined && held !== expected)) return null;
      parked.delete(name);
      return held;
    },
  };
  return substrate;
}
