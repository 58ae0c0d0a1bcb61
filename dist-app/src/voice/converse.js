// Where dictated words go and when converse mode sends them: the send fence, the router from
// fenced engine events to a target, the quiet gap and the converse timer. DOM-free.

export const GAP_DEFAULT_SEC = 1.5;
export const GAP_MIN_SEC = 0.5;
export const GAP_MAX_SEC = 10;
export const GAP_KEY = 'voiceSendGapSec';

// One filler word, then nothing but spaces, commas and full stops.
export const FILLER_ONLY = /^(?:u+m+|u+h+|h+m+|e+r+|erm|m+|a+h+|uh-?huh)[\s,.]*$/i;

export function cleanGapSec(value) {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() ? Number(value) : NaN;
  if (!Number.isFinite(n)) return GAP_DEFAULT_SEC;
  return Math.round(Math.min(GAP_MAX_SEC, Math.max(GAP_MIN_SEC, n)) * 10) / 10;
}

export const gapSecOf = (doc) => cleanGapSec(doc?.settings?.[GAP_KEY]);

export function isSendable(text) {
  const t = String(text ?? '').trim();
  return t !== '' && !FILLER_ONLY.test(t);
}

// Utterances sent while still open are spent: the rest of their words never reach the emptied
// field.
export function createSendFence() {
  let open = null;
  const spent = new Set();
  return {
    get openUtterance() {
      return open;
    },
    get fenced() {
      return spent.size;
    },
    partial(u) {
      const id = String(u);
      if (spent.has(id)) return false;
      open = id;
      return true;
    },
    final(u) {
      const id = String(u);
      if (open === id) open = null;
      if (spent.has(id)) {
        spent.delete(id);
        return false;
      }
      return true;
    },
    sent() {
      if (open === null) return false;
      spent.add(open);
      open = null;
      return true;
    },
    reset() {
      open = null;
      spent.clear();
    },
  };
}

export function routeDictatedText(event, { fence, target, converse, mode, gapMs, onBargeIn = () => {} }) {
  if (event?.kind === 'partial') {
    if (!fence.partial(event.utterance)) return 'dropped';
    onBargeIn();
    converse?.cancel('a new partial arrived');
    target.insertPartial(event.text);
    return 'partial';
  }
  if (event?.kind === 'final') {
    if (!fence.final(event.utterance)) return 'dropped';
    target.commitFinal(event.text);
    if (mode === 'converse' && target.kind === 'textarea') converse?.arm({ read: () => target.currentText(), gapMs });
    return 'final';
  }
  return 'dropped';
}

// One timer at a time; the reason of the last cancel stays readable.
export function createConverse({ onSend, timers = globalThis }) {
  let timer = null;
  let lastCancel = '';
  const clear = () => {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
  };
  return {
    get armed() {
      return timer !== null;
    },
    get lastCancel() {
      return lastCancel;
    },
    cancel(reason = '') {
      if (timer !== null) lastCancel = reason;
      clear();
    },
    arm({ read, gapMs }) {
      this.cancel('re-armed');
      const n = Number(gapMs);
      const wait = Number.isFinite(n) && n !== 0 ? Math.max(0, n) : GAP_DEFAULT_SEC * 1000;
      timer = timers.setTimeout(() => {
        timer = null;
        const text = String(read() ?? '');
        if (!isSendable(text)) {
          lastCancel = 'nothing but filler';
          return;
        }
        onSend(text.trim());
      }, wait);
    },
  };
}
