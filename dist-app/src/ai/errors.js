// Text cutting shared by the AI modules: what an agent or a person reads is one clean line,
// or clean lines, of a known length.

const CONTROL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f\u200b-\u200f\u202a-\u202e\u2060-\u2069\ufeff]/g;

export function cleanText(text, limit = Infinity) {
  const raw = typeof text === "string" ? text : text === undefined || text === null ? "" : String(text);
  const out = raw
    .replace(/\r\n?/g, "\n")
    .replace(CONTROL, "")
    .replace(/[ \t]+\n/g, "\n")
    .trim();
  return out.length > limit ? out.slice(0, limit) : out;
}

export function oneLine(text, limit = Infinity) {
  const out = cleanText(text, limit * 2).replace(/\s+/g, " ").trim();
  return out.length > limit ? out.slice(0, limit) : out;
}
