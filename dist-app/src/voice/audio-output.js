// Sends the page's own audio and video to the speaker the user chose. The page only knows
// devices by their labels, so the chosen name is matched against them, once per device change.
// An engine without `setSinkId` (WebKitGTK) routes nothing and says nothing: there the native
// speaker choice is what replies follow, and the page's players use the usual speaker.

const state = {
  wanted: '',
  humanPicked: false,
  elements: new Set(),
  generation: 0,
  cached: null, // {key, answer}
  inFlight: new Map(), // key -> promise of the answer
  lastSentence: '',
  listening: false,
};
const troubleListeners = [];

const mediaDevices = () => globalThis.navigator?.mediaDevices ?? null;
const canRoute = () => typeof globalThis.HTMLMediaElement?.prototype?.setSinkId === 'function';

// "Speakers (1234:abcd)" and "speakers" name one device.
const normalise = (name) =>
  String(name ?? '')
    .replace(/ \([0-9A-Fa-f]{4}:[0-9A-Fa-f]{4}\)$/, '')
    .trim()
    .toLowerCase();

const USUAL = Object.freeze({ deviceId: '', trouble: '' });

async function findDevice(wanted) {
  if (!wanted) return USUAL;
  let list = null;
  try {
    const md = mediaDevices();
    list = md && typeof md.enumerateDevices === 'function' ? await md.enumerateDevices() : null;
  } catch {
    list = null;
  }
  const outputs = (Array.isArray(list) ? list : []).filter(
    (d) =>
      d?.kind === 'audiooutput' &&
      d.deviceId &&
      d.deviceId !== 'default' &&
      d.deviceId !== 'communications' &&
      String(d.label ?? '') !== '',
  );
  if (!outputs.length) return { deviceId: '', trouble: 'unnamed' };
  const want = normalise(wanted);
  const exact = outputs.find((d) => normalise(d.label) === want);
  const near =
    exact ??
    outputs.find((d) => {
      const label = normalise(d.label);
      return label !== '' && (label.includes(want) || want.includes(label));
    });
  return near ? { deviceId: near.deviceId, trouble: '' } : { deviceId: '', trouble: 'gone' };
}

const SENTENCES = {
  unnamed: (name) =>
    `This machine will not name its speakers to Vantrel, so video and voice notes play on the usual speaker rather than on "${name}".`,
  gone: (name) =>
    `"${name}" is not on this machine right now. Video and voice notes will use the usual speaker until it is back.`,
};

function announce(trouble) {
  if (!trouble) {
    state.lastSentence = '';
    return;
  }
  if (trouble === 'unnamed' && !state.humanPicked) return;
  const sentence = SENTENCES[trouble](state.wanted);
  if (sentence === state.lastSentence) return;
  state.lastSentence = sentence;
  for (const listener of [...troubleListeners]) {
    try {
      listener(sentence);
    } catch {
      // one listener's fault does not silence the others
    }
  }
}

const keyNow = () => `${state.generation}\u0000${state.wanted}`;

function currentAnswer() {
  const key = keyNow();
  if (state.cached?.key === key) return Promise.resolve(state.cached.answer);
  if (state.inFlight.has(key)) return state.inFlight.get(key);
  const wanted = state.wanted;
  const lookup = findDevice(wanted).then((answer) => {
    state.inFlight.delete(key);
    if (key === keyNow()) {
      state.cached = { key, answer };
      announce(answer.trouble);
    }
    return answer;
  });
  state.inFlight.set(key, lookup);
  return lookup;
}

async function route(el) {
  const answer = await currentAnswer();
  try {
    if (el.sinkId !== answer.deviceId) await el.setSinkId(answer.deviceId);
    return true;
  } catch {
    if (state.wanted) announce('gone');
    return false;
  }
}

function rerouteAll() {
  for (const el of [...state.elements]) {
    if (el.isConnected === false) state.elements.delete(el);
    else route(el);
  }
}

function onDeviceChange() {
  state.generation += 1;
  state.cached = null;
  currentAnswer();
  rerouteAll();
}

function listenForDevices() {
  if (state.listening) return;
  const md = mediaDevices();
  if (!md || typeof md.addEventListener !== 'function') return;
  state.listening = true;
  md.addEventListener('devicechange', onDeviceChange);
}

export async function routeElement(el) {
  if (typeof el?.setSinkId !== 'function') return false;
  listenForDevices();
  if (!state.elements.has(el)) {
    state.elements.add(el);
    el.addEventListener('play', () => route(el));
  }
  return route(el);
}

export function setAppSpeaker(name, { fromHuman = false } = {}) {
  state.humanPicked = fromHuman === true;
  const next = String(name ?? '').trim();
  if (next !== state.wanted) {
    state.wanted = next;
    state.cached = null;
    state.lastSentence = '';
  }
  if (!canRoute()) return state.wanted;
  listenForDevices();
  currentAnswer();
  rerouteAll();
  return state.wanted;
}

export function onSpeakerTrouble(listener) {
  troubleListeners.push(listener);
  return () => {
    const at = troubleListeners.indexOf(listener);
    if (at >= 0) troubleListeners.splice(at, 1);
  };
}
