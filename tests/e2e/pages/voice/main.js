// The voice controller over a small board, with the settings panel and its voice blocks, an
// assistant composer shaped as the AI panel builds it (its Send empties the box and says so on
// the bus), and a rich field as the inspector has. The native voice side is played by the test.
import * as M from '/src/model/model.js';
import { createStore } from '/src/store/store.js';
import { mountVoice } from '/src/voice/index.js';
import { mountSettings } from '/src/settings/settings-panel.js';
import * as V from '/src/settings/voice-section.js';
import { mountAi } from '/src/ai/index.js';
import { createCliSeat, writeSeatKnobs } from '/src/ai/cli-seat.js';

// "?panel" puts the real assistant panel in place of the stand-in composer.
const realPanel = new URLSearchParams(location.search).has('panel');
if (realPanel) document.getElementById('aiPanel').remove();

localStorage.clear();
const doc = M.makeDoc('Voice board');
const store = createStore(doc);
const notices = [];
const sends = [];
const states = [];
store.on('notice', (n) => notices.push(n));
store.on('voice-state', (s) => states.push(s));
store.on('dictation', (d) => (t.dictation = { listening: d.listening, id: d.el?.id || d.el?.className || null }));

// The panel's seat answers each message at once with "Heard: {the last line}".
const RESIDENT = {
  resident_connect: () => ({ ok: true, pid: 4242 }),
  resident_status: () => ({ ok: true, connected: true, pid: 4242, busy: false, progress: null }),
  resident_send: ({ text }) => ({ ok: true, text: `Heard: ${String(text).split('\n').at(-1)}` }),
  resident_disconnect: () => ({ ok: true, stopped: true }),
};
let ai = null;
if (realPanel) {
  writeSeatKnobs('claude', { model: 'opus', effort: 'high', web: 'off' });
  const invoke = async (command, args) => RESIDENT[command]?.(args ?? {}) ?? { ok: false, reason: 'not here' };
  const seat = createCliSeat({ invoke, desktop: true });
  const dialog = { choice: async () => ({ ok: false }), message: async () => ({ ok: false }) };
  ai = mountAi({ store, seat, dialog, media: null, mountDoor: () => null, chatLog: { setScope() {}, sync() {} } });
}
const box = document.querySelector('.ai-input');
document.querySelector('.ai-send').addEventListener('click', () => {
  if (realPanel) return;
  const text = box.value;
  if (!text.trim()) return;
  box.value = '';
  sends.push(text.trim());
  store.emit('voice-sent', { text, el: box });
});
if (!realPanel) box.addEventListener('keydown', (e) => e.stopPropagation());

const act = (verb, value) => store.emit('voice-action', { verb, value });
const blocks = {
  speaker: () => V.buildSpeakerBlock({ act }),
  microphone: () => V.buildMicrophoneBlock({ act }),
  dictation: () => V.buildDictationBlock({ act }),
  'reply-speech': () => V.buildReplySpeechBlock({ act }),
  'dictation-languages': () => V.buildDictationLanguagesSection({ act }),
};
mountSettings({ store, blocks });
const voice = mountVoice({ store });
const t = { store, notices, sends, states, voice, ai, dictation: null };
window.t = t;
window.ready = true;
