// The page's SHA-256 of a board-sized text against the engine's own (crypto.subtle), in the
// same page, the two taking turns at going first. The engine is given the text the way the
// page has it: encoded to UTF-8 (TextEncoder) and then digested; its digest of bytes already
// encoded is timed too. The bench copies the page's sha256.js beside this file.
import { sha256TextWithLength } from "./sha256.js";

const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, "0")).join("");

// A text shaped like an indented board, with some text beyond ASCII, of about `bytes` bytes.
function boardText(bytes) {
  const parts = ['{\n  "nodes": {\n'];
  let size = parts[0].length;
  for (let i = 0; size < bytes; i++) {
    const card = `    "n${i}": {\n      "id": "n${i}",\n      "text": "card ${i}: plan, review — ship",\n      "x": ${i * 37 % 9000},\n      "y": ${i * 53 % 7000}\n    },\n`;
    parts.push(card);
    size += card.length + 2;
  }
  parts.push('    "end": {}\n  }\n}\n');
  return parts.join("");
}

export async function run({ megabytes = 15, rounds = 9 } = {}) {
  const text = boardText(megabytes * 1e6);
  const ours = [];
  const engine = [];
  const bytesOnly = [];
  let same = true;
  const timeOurs = () => {
    const t = performance.now();
    const { hex: digest } = sha256TextWithLength(text);
    ours.push(performance.now() - t);
    return digest;
  };
  const timeEngine = async () => {
    const t = performance.now();
    const digest = hex(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text)));
    engine.push(performance.now() - t);
    return digest;
  };
  timeOurs(); // warm both up once
  await timeEngine();
  ours.length = engine.length = 0;
  for (let r = 0; r < rounds; r++) {
    let a;
    let b;
    if (r % 2 === 0) {
      a = timeOurs();
      b = await timeEngine();
    } else {
      b = await timeEngine();
      a = timeOurs();
    }
    same = same && a === b;
    const encoded = new TextEncoder().encode(text);
    const t = performance.now();
    await crypto.subtle.digest("SHA-256", encoded);
    bytesOnly.push(performance.now() - t);
  }
  return { bytes: new TextEncoder().encode(text).length, ours, engine, bytesOnly, same };
}

// In the window (the app scheme), run once, leave the figures in the shell log and quit.
if (location.protocol !== "http:" && window.__VANTREL_BRIDGE__) {
  const figures = await run();
  await window.__VANTREL_BRIDGE__.invoke("log_page_problem", { kind: "bench", detail: JSON.stringify(figures) });
  await window.__VANTREL_BRIDGE__.invoke("quit_application");
}
