// What the page reads aloud: a reply, or a branch of the board read card by card, shaped into
// sentences, cut to the board's read cap and handed to the speech engine under the user's
// preferences. Readings the user asked for say why they did not happen; automatic ones stay quiet.
import { shouldSpeak, speechRequest } from './prefs.js';
import { capForSpeech, readCapOf } from './readcap.js';
import { speakerById } from './speakers.js';
import { shapeForSpeech } from './speech-shape.js';

export function createReading({ store, speech, getPrefs, notice = () => {} }) {
  async function speakText(text, explicit = false) {
    const spoken = capForSpeech(shapeForSpeech(text), readCapOf(store?.doc));
    if (!spoken) {
      if (explicit && String(text ?? '').trim() !== '') {
        notice('There are no words in that reply to read — it is all code and markup.');
      }
      return false;
    }
    const prefs = getPrefs();
    if (!speakerById(prefs?.selection)) {
      if (explicit) notice('Choose a reply speaker first — reply audio is off until you do.');
      return false;
    }
    if (explicit && !(Number(prefs?.volume) > 0)) {
      notice('Reply audio is muted.');
      return false;
    }
    if (!explicit && !shouldSpeak(prefs, spoken)) return false;
    try {
      const ok = await speech.speak(speechRequest(prefs, spoken));
      // The engine refuses with a reason of its own; the user hears about it when they asked,
      // and a failed native call always.
      const failed = speech.lastError;
      if (!ok && failed && (explicit || failed.kind === 'speak-failed')) notice(failed.message);
      return ok;
    } catch (err) {
      notice(String(err?.message ?? err));
      return false;
    }
  }

  // Each card is "{text}.", every card below the root led by "Under. "; folded branches are not
  // opened. Walked with a stack so a deep board cannot exhaust the call stack.
  function speakBranch(rootId) {
    const nodes = store?.doc?.nodes ?? {};
    const parts = [];
    const stack = [[rootId, 0]];
    while (stack.length) {
      const [id, depth] = stack.pop();
      const node = Object.hasOwn(nodes, id) ? nodes[id] : null;
      if (!node) continue;
      const text = String(node.text ?? '').trim() || 'Untitled';
      parts.push(`${depth > 0 ? 'Under. ' : ''}${text}.`);
      if (node.collapsed) continue;
      const kids = Array.isArray(node.kids) ? node.kids : [];
      for (let i = kids.length - 1; i >= 0; i -= 1) stack.push([kids[i], depth + 1]);
    }
    return speakText(parts.join(' '), true);
  }

  return { speakText, speakBranch };
}
