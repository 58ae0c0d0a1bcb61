// The page's own voice events and the session fence that keeps words of a finished or
// abandoned dictation session from reaching a field. Events are frozen records made here only,
// so every listener can trust their shape.

const KINDS = ['state', 'partial', 'final', 'progress'];
export const DICTATION_STATES = Object.freeze(['idle', 'starting', 'listening', 'stopping', 'error']);

function broken(rule) {
  return new Error(`voice event schema: ${rule}`);
}

const sessionOf = (payload) => {
  const n = Number(payload?.session ?? 0);
  return Number.isFinite(n) ? n : 0;
};

const detailOf = (payload) => (payload?.detail == null ? '' : String(payload.detail));

// Each kind adds its own fields to the common {kind, session}.
const BUILDERS = {
  state(payload) {
    const state = payload?.state;
    if (!DICTATION_STATES.includes(state)) {
      throw broken(`a state event must carry one of ${DICTATION_STATES.join(', ')}.`);
    }
    // `notice` carries a native word for the user that does not end the session (a microphone
    // fallback, for one); only a state of "error" ends it.
    const notice = payload?.notice == null ? '' : String(payload.notice);
    return { state, detail: detailOf(payload), notice };
  },
  progress(payload) {
    const raw = Math.round(Number(payload?.percent));
    const percent = Number.isFinite(raw) ? Math.min(100, Math.max(0, raw)) : 0;
    return { percent, detail: detailOf(payload) };
  },
  partial: textFields,
  final: textFields,
};

function textFields(payload, session) {
  if (session === 0) throw broken('a text event must carry a nonzero session id.');
  if (payload?.utterance == null) throw broken('a text event must carry an utterance id.');
  return { utterance: String(payload.utterance), text: payload?.text == null ? '' : String(payload.text) };
}

export function makeEvent(kind, payload = {}) {
  if (!KINDS.includes(kind)) throw broken(`the kind must be one of ${KINDS.join(', ')}.`);
  const session = sessionOf(payload);
  return Object.freeze({ kind, session, ...BUILDERS[kind](payload, session) });
}

let counter = 0;
export function newSessionId(now = Date.now()) {
  const id = (Math.floor(now) % 1e9) * 1000 + (counter % 1000) + 1;
  counter += 1;
  return id;
}

export function createSessionFence() {
  let current = 0;
  return {
    get current() {
      return current;
    },
    open() {
      current = newSessionId();
      return current;
    },
    adopt(id) {
      const n = Number(id);
      if (Number.isFinite(n) && n !== 0) current = n;
      return current;
    },
    close() {
      current = 0;
    },
    accepts(event) {
      if (!event) return false;
      if (event.session === 0) return event.kind === 'state' || event.kind === 'progress';
      return current !== 0 && event.session === current;
    },
  };
}
