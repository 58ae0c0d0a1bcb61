// How the Inspector and the Settings attachments pane describe an attachment row and what they
// offer to do with it. Plain rules over plain rows; no DOM.
import { isAssetRef } from '../media/media-kinds.js';

export const SOURCE_DISPLAY_CAP = 64;

export function shortenUrl(href, cap = SOURCE_DISPLAY_CAP) {
  const text = typeof href === 'string' ? href : '';
  if (text.length <= cap) return text;
  const head = Math.max(8, Math.ceil((cap - 1) / 2));
  const tail = Math.max(4, cap - 1 - head);
  return `${text.slice(0, head)}…${text.slice(text.length - tail)}`;
}

export function saveNameFor(name, mime) {
  const base = typeof name === 'string' && name.trim() !== '' ? name.trim() : 'attachment';
  if (/\.[A-Za-z0-9]{1,8}$/.test(base)) return base;
  const type = typeof mime === 'string' ? mime.split(';')[0].trim().toLowerCase() : '';
  const m = /^[a-z0-9.+-]+\/([a-z0-9.+-]+)$/.exec(type);
  if (!m) return base;
  const ext = m[1].replace(/^x-/, '').split('+')[0];
  return /^[A-Za-z0-9]{1,8}$/.test(ext) ? `${base}.${ext}` : base;
}

export function originOf(item) {
  if (!item || typeof item !== 'object') return 'none';
  if (item.kind === 'asset') return 'asset';
  if (isAssetRef(item.ref)) return 'stored';
  const href = typeof item.href === 'string' ? item.href : '';
  if (/^data:/i.test(href)) return 'embedded';
  if (/^https?:/i.test(href)) return 'remote';
  if (href === '' && (item.entryKind ?? item.kind) === 'path') return 'path';
  return 'none';
}

export function sourceLineOf(item) {
  const origin = originOf(item);
  if (origin === 'embedded') return 'stored inside this board file';
  if (origin === 'remote') return shortenUrl(item.href, SOURCE_DISPLAY_CAP);
  return '';
}

const SAVE = 'Save a copy';

export function locateActionOf(item, state = {}) {
  const origin = originOf(item);
  const dialog = Boolean(state.canChoosePath);
  switch (origin) {
    case 'asset':
    case 'stored':
      if (!state.present) return null;
      return {
        verb: 'save',
        label: SAVE,
        title: dialog
          ? 'Write this file where you choose. The stored copy is untouched.'
          : 'Save a copy through your browser’s downloads. The stored copy is untouched.',
      };
    case 'embedded':
      return {
        verb: 'save',
        label: SAVE,
        title: dialog
          ? 'This file travels inside the board, so it has no path of its own. This writes it where you choose.'
          : 'This file travels inside the board, so it has no path of its own. Your browser decides where the copy lands.',
      };
    case 'remote':
      return {
        verb: 'copy',
        label: 'Copy link',
        title: 'Copy the full web address to the clipboard.',
        value: item.href,
      };
    case 'path':
      return state.canReveal
        ? { verb: 'reveal', label: 'Show in folder', title: 'Open this file’s folder and select it.', value: item.name }
        : {
            verb: 'copy',
            label: 'Copy path',
            title: 'Copy this file’s path on this machine to the clipboard.',
            value: item.name,
          };
    default:
      return null;
  }
}

export function detachAt(list, index, expected) {
  const rows = Array.isArray(list) ? list : [];
  if (!Number.isInteger(index) || index < 0 || index >= rows.length) {
    return { ok: false, reason: 'That attachment is no longer on this node.' };
  }
  const live = rows[index] ?? {};
  if (expected && ['name', 'href', 'ref'].some((k) => (expected[k] ?? '') !== (live[k] ?? ''))) {
    return { ok: false, reason: 'The attachments changed while that row was on screen, so nothing was removed.' };
  }
  return { ok: true, list: rows.filter((_, i) => i !== index) };
}

// A card's attachment items: its payload asset first, then every `attach` row in order.
export function attachmentItemsOf(card) {
  const out = [];
  if (!card || typeof card !== 'object') return out;
  const p = card.payload;
  if (p && isAssetRef(p.assetRef)) {
    const name =
      (typeof p.name === 'string' && p.name) || (typeof p.alt === 'string' && p.alt) || `${card.type} on this node`;
    out.push({
      kind: 'asset',
      ref: p.assetRef,
      assetKind: p.assetKind || card.type,
      mime: p.mime ?? '',
      name,
      size: Number(p.bytes) || 0,
      index: -1,
    });
  }
  const rows = Array.isArray(card.attach) ? card.attach : [];
  rows.forEach((row, index) => {
    if (!row || typeof row !== 'object') return;
    out.push({
      kind: 'attach',
      name: (typeof row.name === 'string' && row.name) || (typeof row.href === 'string' && row.href) || 'attachment',
      href: typeof row.href === 'string' ? row.href : '',
      ref: typeof row.ref === 'string' ? row.ref : '',
      entryKind: row.kind ?? '',
      assetKind: row.kind ?? '',
      mime: row.mime ?? '',
      size: Number(row.size) || 0,
      index,
    });
  });
  return out;
}
