// The page's SHA-256 of a board-sized text against the engine's own (crypto.subtle), in the
// same page, in rounds whose order is reversed every other round. The engine is given the text
// the way the page has it: encoded to UTF-8 (TextEncoder) and then digested; its digest of bytes
// already encoded is timed too, and the token as the save path works it out. The bench copies
// the page's sha256.js and token.js, and its own rounds module, beside this file.
import { interleave } from './rounds.js';
import { sha256TextWithLength } from './sha256.js';
import { tokenForText, tokenOfTextSoon } from './token.js';

const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');

// A text shaped like an indented board, with some text beyond ASCII, of about `bytes` bytes.
function boardText(bytes) {
  const parts = ['{\n  "nodes": {\n'];
  let size = parts[0].length;
  for (let i = 0; size < bytes; i++) {
    const card = `    "n${i}": {\n      "id": "n${i}",\n      "text": "card ${i}: plan, review — ship",\n      "x": ${(i * 37) % 9000},\n      "y": ${(i * 53) % 7000}\n    },\n`;
    parts.push(card);
    size += card.length + 2;
  }
  parts.push('    "end": {}\n  }\n}\n');
  return parts.join('');
}

export async function run({ megabytes = 15, rounds = 9 } = {}) {
  const text = boardText(megabytes * 1e6);
  const encoded = new TextEncoder().encode(text);
  const digests = {};
  let same = true;
  const runs = await interleave(rounds, {
    ours: () => {
      digests.ours = sha256TextWithLength(text).hex;
    },
    engine: async () => {
      digests.engine = hex(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text)));
    },
    // The token as the save path makes it, for a text it has not seen yet (a fresh copy, made
    // before the clock starts).
    save: async (round) => {
      const fresh = [String(round % 10), text.slice(1)].join(''); // flat, as the board's text is
      const t = performance.now();
      const token = await tokenOfTextSoon(fresh);
      const took = performance.now() - t;
      if (round === 0) same = same && token === tokenForText(fresh);
      return took;
    },
    bytesOnly: async () => {
      const t = performance.now();
      await crypto.subtle.digest('SHA-256', encoded);
      return performance.now() - t;
    },
  });
  same = same && digests.ours === digests.engine;
  return { bytes: encoded.length, ...runs, same };
}

// In the window (the app scheme), run once, leave the figures in the shell log and quit.
if (location.protocol !== 'http:' && window.__VANTREL_BRIDGE__) {
  const figures = await run();
  await window.__VANTREL_BRIDGE__.invoke('log_page_problem', { kind: 'bench', detail: JSON.stringify(figures) });
  await window.__VANTREL_BRIDGE__.invoke('quit_application');
}
