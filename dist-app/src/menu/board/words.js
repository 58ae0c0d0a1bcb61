// The board menus' shared words and seams: the owner key, the labels a card and its key go by,
// the rows turned into the toolkit's options, and the seams the panels that own them fill.
import { formatCombo, platformIsMac } from '../../shortcut/shortcut-combo.js';

export const MENU_OWNER = 'board-menu';
export const DUPLICATE_OFFSET = 32;
export const CUSTOM_FALLBACK = '#808080';
export const BOARD_TOKENS = ['--canvas-bg', '--card-bg', '--card-line', '--edge-stroke'];
export const SURFACE_TOKENS = ['--surface-base', '--surface-raised', '--surface-sunken', '--surface-inset'];
export const INK_TOKENS = ['--text-primary', '--text-secondary', '--text-muted'];
// Seams filled by the panels that own them.
export const menuSeams = { autoColourSubtree: null, openColourFlyout: null, mediaRows: null };

export const SEP = Object.freeze({ separator: true });
export const has = (doc, id) => typeof id === 'string' && Object.hasOwn(doc?.nodes ?? {}, id);
export const undoKey = () => formatCombo('Ctrl/Cmd+Z', platformIsMac());
export const askText = (request) => import('../menu-dialog.js').then((d) => d.dialog.text(request));

/** The card's text on one line, "Untitled" when empty, 19 characters and "…" past 20. */
export function cardLabel(node) {
  const t = String(node?.text ?? '')
    .replace(/\s+/g, ' ')
    .trim();
  if (!t) return 'Untitled';
  return t.length > 20 ? `${t.slice(0, 19)}…` : t;
}

/** The display form of a card id: "N" and the id without its leading "n", cut at 8. */
export function formatKey(id) {
  const bare = String(id ?? '').replace(/^n/, '');
  const key = `N${bare}`;
  return key.length > 8 ? `${key.slice(0, 8)}....` : key;
}

/** Items to toolkit options with positional ids; the actions are gathered in `runs`. */
export function toOptions(items, runs, prefix = '') {
  const out = [];
  let sepNext = false;
  let i = 0;
  for (const item of items) {
    if (item == null) continue;
    if (item.separator) {
      sepNext = out.length > 0;
      continue;
    }
    const id = `${prefix}r${i++}`;
    const option = {
      id,
      label: item.label,
      hint: item.hint ?? '',
      swatch: item.swatch ?? '',
      disabled: item.disabled === true,
      danger: item.danger === true,
      selected: item.checked === true,
      separatorBefore: sepNext,
    };
    sepNext = false;
    if (item.children) option.submenu = toOptions(item.children, runs, `${id}.`);
    else if (item.run) runs.set(id, item.run);
    out.push(option);
  }
  return out;
}
