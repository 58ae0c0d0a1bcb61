// The rows of the Settings attachments pane and the words around them, without the DOM.
import { attachmentItemsOf, originOf } from '../inspector/attachments.js';

const MIB = 1024 * 1024;

function oneLine(text) {
  return String(text ?? '')
    .replace(/\s+/g, ' ')
    .trim();
}

export function attachRow(card, item, label) {
  const name = oneLine(item.name) || 'attachment';
  return {
    key: item.kind === 'asset' ? `${card.id}#asset` : `${card.id}#${item.index}`,
    name,
    mime: item.mime ?? '',
    size: Number(item.size) || 0,
    ref: item.ref ?? '',
    href: item.href ?? '',
    kind: item.entryKind || item.assetKind || '',
    origin: originOf(item),
    where: { nodeId: card.id, label },
    from: 'board',
  };
}

export function boardAttachments(doc) {
  const rows = [];
  const nodes = doc?.nodes && typeof doc.nodes === 'object' ? doc.nodes : {};
  for (const id of Object.keys(nodes)) {
    const card = nodes[id];
    const label = oneLine(card?.text);
    for (const item of attachmentItemsOf(card)) rows.push(attachRow(card, item, label));
  }
  rows.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
  return rows;
}

export function matchesAttachment(row, query) {
  const words = String(query ?? '')
    .toLowerCase()
    .split(/\s+/)
    .filter(Boolean);
  if (words.length === 0) return true;
  const hay = [row.name, row.mime, row.kind, row.origin, row.where?.label, row.where?.nodeId, row.from]
    .join(' ')
    .toLowerCase();
  return words.every((w) => hay.includes(w));
}

export function sizeLabel(bytes) {
  const n = Number(bytes) || 0;
  if (n <= 0) return '';
  if (n < 1024) return `${n} B`;
  if (n < MIB) return `${Math.round(n / 1024)} KB`;
  return `${(n / MIB).toFixed(1)} MB`;
}

const UNSAFE = /[^\x20-\x7e]|[/\\:<>"|?*]/g;

export function zipEntryName(name, taken) {
  let clean = String(name ?? '')
    .replace(UNSAFE, '_')
    .trim();
  if (clean === '') clean = 'attachment';
  if (!taken.has(clean)) return clean;
  const dot = clean.lastIndexOf('.');
  const stem = dot > 0 ? clean.slice(0, dot) : clean;
  const ext = dot > 0 ? clean.slice(dot) : '';
  for (let n = 2; n <= 9999; n++) {
    const candidate = `${stem} (${n})${ext}`;
    if (!taken.has(candidate)) return candidate;
  }
  return clean;
}

const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function exportAllLabel(shown, total) {
  if (total === 0) return 'Export all attachments';
  if (shown < total) return `Export the ${shown} shown`;
  return `Export all ${plural(total, 'attachment')}`;
}

export const carriesBytes = (row) => ['asset', 'stored', 'embedded'].includes(row.origin);

// `held(row)` → true, false, or null while the store has not been asked.
export function summaryLine(rows, shown, held) {
  if (rows.length === 0) return '';
  let text = `${plural(rows.length, 'attachment')} on this board`;
  if (shown.length < rows.length) text += `, ${shown.length} shown`;
  if (shown.some((r) => carriesBytes(r) && held(r) === null))
    return `${text}. Checking which of these files this machine still holds…`;
  const heldRows = shown.filter((r) => carriesBytes(r) && held(r) === true);
  const total = heldRows.reduce((sum, r) => sum + r.size, 0);
  text += '. ';
  text += heldRows.length === 0 ? 'This app holds none of ' : `This app holds ${heldRows.length} of `;
  text += shown.length === rows.length ? 'them' : 'those';
  if (sizeLabel(total)) text += ` (${sizeLabel(total)})`;
  const missing = shown.filter((r) => carriesBytes(r) && held(r) === false).length;
  if (missing > 0)
    text += `, and ${missing === 1 ? '1 names a file that is' : `${missing} name files that are`} not in this machine’s media store`;
  return (
    `${text}. Export all writes the ones it holds into one zip at a location you choose; ` +
    'Save as writes one file on its own. A row that is only a web address has no bytes ' +
    'here, so it is listed but never archived.'
  );
}
