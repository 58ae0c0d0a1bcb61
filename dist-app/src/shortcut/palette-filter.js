// Finding a command by typing part of its name: the score of a label for a query, the command
// list without repeats, and the rows a query shows (best first, grouped without one).

// "..." and "…" read alike: a user types three full stops for the ellipsis every "Export…" ends in.
function norm(text) {
  return String(text ?? '')
    .toLowerCase()
    .replace(/\u2026/g, '...')
    .replace(/\s+/g, ' ')
    .trim();
}

/**
 * Lower is better; null when a word of the query is missing. Each word adds its first place in
 * the haystack, less 8 when the haystack starts with it. No words: 0.
 */
export function scoreCommand(haystack, query) {
  const hay = norm(haystack);
  const words = norm(query).split(' ').filter(Boolean);
  let score = 0;
  for (const word of words) {
    const at = hay.indexOf(word);
    if (at < 0) return null;
    score += at - (hay.startsWith(word) ? 8 : 0);
  }
  return score;
}

/** Commands with a label and a run, the first of each id and of each label. */
export function dedupeCommands(commands) {
  const ids = new Set();
  const labels = new Set();
  const out = [];
  for (const c of Array.isArray(commands) ? commands : []) {
    if (!c || typeof c !== 'object' || typeof c.run !== 'function') continue;
    const label = typeof c.label === 'string' ? c.label.trim() : '';
    if (!label) continue;
    const key = typeof c.id === 'string' && c.id ? c.id : norm(label);
    if (ids.has(key) || labels.has(norm(label))) continue;
    ids.add(key);
    labels.add(norm(label));
    out.push({
      id: key,
      label,
      group: typeof c.group === 'string' ? c.group : '',
      hint: typeof c.hint === 'string' ? c.hint : '',
      run: c.run,
    });
  }
  return out;
}

/** The rows of the list for a query: matches best first (in list order without a query). */
export function filterCommands(commands, query) {
  const q = String(query ?? '').trim();
  const scored = [];
  commands.forEach((c, i) => {
    const score = scoreCommand(`${c.label} ${c.group}`, q);
    if (score !== null) scored.push({ c, score, i });
  });
  if (q) scored.sort((a, b) => a.score - b.score || a.c.label.localeCompare(b.c.label));
  let group = null;
  return scored.map(({ c }, at) => {
    const row = { id: c.id, label: q && c.group ? `${c.label}  ·  ${c.group}` : c.label, hint: c.hint };
    if (!q && c.group && c.group !== group && at > 0) row.separatorBefore = true;
    group = c.group;
    return row;
  });
}
