// Text cutting shared by the AI modules: what an agent or a person reads is one clean line,
// or clean lines, of a known length.

const CONTROL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f\u200b-\u200f\u202a-\u202e\u2060-\u2069\ufeff]/g;

export function cleanText(text, limit = Infinity) {
  const raw = typeof text === 'string' ? text : text === undefined || text === null ? '' : String(text);
  const out = raw
    .replace(/\r\n?/g, '\n')
    .replace(CONTROL, '')
    .replace(/[ \t]+\n/g, '\n')
    .trim();
  return out.length > limit ? out.slice(0, limit) : out;
}

export function oneLine(text, limit = Infinity) {
  const out = cleanText(text, limit * 2)
    .replace(/\s+/g, ' ')
    .trim();
  return out.length > limit ? out.slice(0, limit) : out;
}

// Secrets never reach a person or a stored chat: tokens in the shapes providers use, and every
// secret the caller knows of, longest first so a secret inside another goes with it.
const SECRET_SHAPES = [
  /\bBearer\s+[A-Za-z0-9._~+/=-]+/gi,
  /([?&](?:[a-z_]*(?:key|token|secret|password|credential|signature|jwt)[a-z_]*)=)[^&#\s]+/gi,
  /\b((?:api[_-]?key|apikey|[a-z_]*token|[a-z_]*secret)\s*[:=]\s*)(?!\[redacted\])["']?[^\s"',;&]+["']?/gi,
  /\b(Authorization\s*:\s*)[^\r\n]+/gi,
  /\b(?:sk|pk|rk|tok)[-_][A-Za-z0-9_-]{6,}/g,
];

export function redact(text, secrets = []) {
  let out = typeof text === 'string' ? text : String(text ?? '');
  const known = [...new Set((secrets ?? []).filter((s) => typeof s === 'string' && s.length >= 6))].sort(
    (a, b) => b.length - a.length,
  );
  for (const secret of known) out = out.split(secret).join('[redacted]');
  for (const shape of SECRET_SHAPES)
    out = out.replace(shape, (whole, keep) =>
      typeof keep === 'string' && whole.startsWith(keep) ? `${keep}[redacted]` : '[redacted]',
    );
  return out;
}

export function describeError(error, secrets = []) {
  const message = error && typeof error.message === 'string' ? error.message : String(error ?? '');
  return redact(message, secrets);
}
