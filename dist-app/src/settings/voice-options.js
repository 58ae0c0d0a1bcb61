// The choices the voice blocks offer, worked out apart from the page: picker rows for a device
// list and the hint under it, the cleaned numbers of the number fields, and a language's details.
// Option ids stay unique whatever the devices are called (one named "system", two of one name);
// the value handed on is always the device's own name.

import { cleanGapSec } from '../voice/converse.js';
import { cleanReadCap } from '../voice/readcap.js';

export const SYSTEM_ID = 'system';

export function deviceOptions(list, chosen) {
  const devices = Array.isArray(list?.devices) ? list.devices : [];
  const options = [
    { id: SYSTEM_ID, value: '', label: list?.defaultName ? `System default — ${list.defaultName}` : 'System default' },
  ];
  const seen = new Map();
  let selectedId = SYSTEM_ID;
  for (const d of devices) {
    const name = String(d?.name ?? '');
    const n = (seen.get(name) ?? 0) + 1;
    seen.set(name, n);
    const id = n === 1 ? `device:${name}` : `device:${name}:${n}`;
    options.push({ id, value: name, label: name });
    if (chosen && name === chosen && n === 1) selectedId = id;
  }
  const missing = Boolean(chosen) && !seen.has(chosen);
  if (missing) {
    selectedId = `missing:${chosen}`;
    options.push({ id: selectedId, value: chosen, label: `${chosen} — not on this machine` });
  }
  return { options, selectedId, missing };
}

// The hint under a device picker, first rule that applies.
export function deviceHint(list, chosen, words) {
  if (!list?.available) return list?.reason || words.noLayer;
  if (list.reason) return list.reason;
  if (!list.read) return words.reading;
  const devices = Array.isArray(list.devices) ? list.devices : [];
  if (chosen && !devices.some((d) => d?.name === chosen)) return words.missing(chosen);
  if (devices.length === 0) return words.none;
  return words.usual;
}

// A number field's text as the gap and cap rules read it; an empty field reads as 0.
export function gapFromField(text) {
  const n = Number(text);
  return cleanGapSec(Number.isFinite(n) ? n : 0.5);
}
export const capFromField = (text) => cleanReadCap(Number(text));

export function languageDetails(row) {
  const lines = [`${row.size} · ${row.files} files · ${row.license}`, row.source, row.reason].filter(
    (line) => typeof line === 'string' && line.trim() !== '',
  );
  return { text: lines.join('\n'), name: `${row.language} — ${lines.join('. ')}` };
}
