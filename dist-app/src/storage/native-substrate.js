// The store folder as the page sees it on the desktop.
//
// At page start the folder is swept, interrupted writes of boards and the state file are
// settled, and every text file is read into memory, each once. From then on reads answer from memory at
// once, and writes change memory at once and travel to the native store commands one after the
// other on a single chain, so the page's synchronous code never waits for the disk and native
// calls never overlap or change order. A native write that fails is parked under its name and
// handed to the next crash-safe write or recovering read of that name, or to whoever asks for
// it (the autosave, the quit flush).

import { callNative, refusalText } from "./desktop.js";
import { isTempName, isAnyChatLogName, isDocumentName, STATE_FILE, ROLLBACK_SUFFIX } from "./names.js";

export const DRAIN_PASSES = 8;

export function storeKindFor(name) {
  if (name === STATE_FILE) return "state";
  if (isDocumentName(name)) return "document";
  return "json";
}

function failureOf(name, answer) {
  const a = answer && typeof answer === "object" ? answer : {};
  const detailSentence = a.detail && typeof a.detail.sentence === "string" ? a.detail.sentence : undefined;
  const failure = {
    ok: false,
    reason: typeof a.reason === "string" && a.reason !== "" ? a.reason : "native-write-failed",
    message: a.message ?? a.note ?? detailSentence ?? "",
    survivor: typeof a.survivor === "string" && a.survivor !== "" ? a.survivor : name,
    note: a.note,
    durability: "native-atomic",
    name,
  };
  if (a.detail !== undefined) failure.detail = a.detail;
  return failure;
}

function unreachable(name, error) {
  return {
    ok: false,
    reason: "native-unreachable",
    message: refusalText(error),
    survivor: name,
    note: undefined,
    durability: "native-atomic",
    name,
  };
}

// `options.call` replaces the bridge (tests); `options.console` the console.
export async function loadNativeSubstrate(options = {}) {
  const call = typeof options.call === "function" ? options.call : callNative;
  const say = options.console ?? globalThis.console;

  const swept = await call("store_sweep_temps", {});
  const listed = await call("store_list", { scan: "" });
  const names = Array.isArray(listed) ? listed.filter((n) => typeof n === "string") : [];
  const present = new Set(names);

  const midWrite = [];
  for (const name of names) {
    if (!name.endsWith(ROLLBACK_SUFFIX)) continue;
    const base = name.slice(0, -ROLLBACK_SUFFIX.length);
    if (!present.has(base) && isDocumentName(base) && !midWrite.includes(base)) midWrite.push(base);
  }
  if (midWrite.length > 0) {
    say.warn(
      `Vantrel found ${midWrite.length} board(s) left mid-write by an ` +
        `interrupted session and is restoring them: ${midWrite.join(", ")}`,
    );
  }

  // Only a file with a rollback copy beside it can have been left mid-write; settling any other
  // file is reading it, and the snapshot reads it anyway. So each of those is read once, and its
  // action is what settling it would have answered: nothing to do when it could be read.
  const settled = new Map();
  const settle = [];
  for (const name of [...names, ...midWrite]) {
    if (isTempName(name) || storeKindFor(name) === "json") continue;
    settle.push(name);
    if (!present.has(`${name}${ROLLBACK_SUFFIX}`)) continue;
    const answer = await call("store_read_reconciled", { name, kind: storeKindFor(name) });
    if (answer && answer.reason === "unreconcilable") {
      const sentence = answer.detail && answer.detail.sentence ? answer.detail.sentence : "unreconcilable";
      say.warn(`Vantrel could not write ${name} to disk: ${sentence}`);
    }
    settled.set(name, answer && typeof answer.reconciled === "string" ? answer.reconciled : null);
  }

  const cells = new Map();
  const stamps = new Map();
  const rows = await call("store_snapshot", {});
  for (const row of Array.isArray(rows) ? rows : []) {
    if (!Array.isArray(row) || typeof row[0] !== "string" || typeof row[1] !== "string") continue;
    const [name, text, modified] = row;
    if (isTempName(name) || isAnyChatLogName(name)) continue;
    cells.set(name, text);
    if (typeof modified === "number" && Number.isFinite(modified)) stamps.set(name, modified);
  }
  const home = await call("store_home", {});
  const reconciled = settle.map((name) => ({
    name,
    action: settled.has(name) ? settled.get(name) : cells.has(name) ? "nothing-to-do" : null,
  }));

  return createNativeSubstrate({
    call,
    console: say,
    cells,
    stamps,
    home: typeof home === "string" ? home : "",
    swept: Array.isArray(swept) ? swept : [],
    reconciled,
  });
}

// The substrate over a memory already filled (what `loadNativeSubstrate` builds).
export function createNativeSubstrate({ call, console: say = globalThis.console, cells, stamps, home = "", swept = [], reconciled = [] }) {
  const parked = new Map();
  let chain = Promise.resolve();
  let inFlight = 0;

  // Queues one native call behind every earlier one; `handle` turns its result or refusal
  // into the value the queued promise settles with, and never throws.
  function enqueue(command, args, handle) {
    inFlight += 1;
    const done = chain
      .then(() => call(command, args))
      .then(
        (value) => handle(null, value),
        (error) => handle(error ?? new Error(`${command} was refused without a reason.`), undefined),
      );
    chain = done.then(
      () => {
        inFlight -= 1;
      },
      () => {
        inFlight -= 1;
      },
    );
    return done;
  }

  function park(name, failure) {
    parked.set(name, failure);
    try {
      say.warn(`Vantrel could not write ${name} to disk: ${failure.message || failure.reason}`);
    } catch {
      // A broken console must not lose the failure.
    }
    return failure;
  }

  function plain(command, name, args) {
    enqueue(command, args, (error) => {
      if (error) park(name, unreachable(name, error));
    });
  }

  const substrate = {
    kind: "native",
    prefix: "",
    home,
    swept,
    reconciled,
    read(name) {
      return cells.has(name) ? cells.get(name) : null;
    },
    exists(name) {
      return cells.has(name);
    },
    list(scan = "") {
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
      plain("store_write", name, { name, text: value });
    },
    remove(name) {
      if (!cells.has(name)) return;
      cells.delete(name);
      stamps.delete(name);
      plain("store_remove", name, { name });
    },
    writeAtomicText(name, text) {
      const waiting = parked.get(name);
      if (waiting) {
        parked.delete(name);
        return waiting;
      }
      const value = String(text);
      const hadPrevious = cells.has(name);
      const previous = hadPrevious ? cells.get(name) : null;
      cells.set(name, value);
      stamps.delete(name);
      const settled = enqueue("store_write_atomic", { name, text: value, kind: storeKindFor(name) }, (error, answer) => {
        if (!error && answer && answer.ok === true) return { ok: true, survivor: name, durability: "native-atomic" };
        // Memory goes back to what the disk still holds, unless a newer write replaced it.
        if (cells.get(name) === value) {
          if (hadPrevious) cells.set(name, previous);
          else cells.delete(name);
        }
        return park(name, error ? unreachable(name, error) : failureOf(name, answer));
      });
      return { ok: true, survivor: name, durability: "native-atomic-pending", settled };
    },
    readReconciledText(name) {
      const waiting = parked.get(name);
      if (waiting) {
        parked.delete(name);
        return { ok: false, reason: "unreconcilable", detail: waiting };
      }
      if (!cells.has(name)) return { ok: false, reason: "absent" };
      return { ok: true, text: cells.get(name), reconciled: "nothing-to-do" };
    },
    sweepTemps() {
      return swept;
    },
    async flush() {
      for (let pass = 0; pass < DRAIN_PASSES; pass++) {
        const seen = chain;
        await seen;
        if (chain === seen) break;
      }
      return [...parked.values()];
    },
    pending() {
      return inFlight;
    },
    // Collects the parked failure of a name; with `expected`, only when it is that one.
    takeWriteFailure(name, expected) {
      const waiting = parked.get(name);
      if (!waiting || (expected !== undefined && waiting !== expected)) return null;
      parked.delete(name);
      return waiting;
    },
  };
  return substrate;
}
