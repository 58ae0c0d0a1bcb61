// One generated style sheet that applies every card's authored size, so the
// cards' own layout follows it; a card being resized previews through it.

import { normalizeSide, normalizeScale, HANDLE_PX } from './node-size.js';

const MARK = 'interaction-size';

// Fixed rules for the resize grips that sit around the selected card.
const GRIP_RULES = [
  '.node-resize-frame{position:absolute;left:0;top:0;width:0;height:0;pointer-events:none;z-index:5}',
  `.node-resize-handle{position:absolute;width:${HANDLE_PX}px;height:${HANDLE_PX}px;box-sizing:border-box;` +
    'background:var(--surface-base);border:1px solid var(--card-line-selected);border-radius:2px;' +
    'box-shadow:0 1px 2px rgb(0 0 0 / 0.35);pointer-events:auto;' +
    'transform:translate(-50%,-50%) scale(var(--handle-scale,1));transition:opacity var(--motion-fast,90ms)}',
  '.node-resize-handle[data-handle="nw"],.node-resize-handle[data-handle="se"]{cursor:nwse-resize}',
  '.node-resize-handle[data-handle="ne"],.node-resize-handle[data-handle="sw"]{cursor:nesw-resize}',
  '.node-resize-frame.is-resizing .node-resize-handle{opacity:0.55}',
].join('\n');

// Ids are cleaned to a safe alphabet on load, but the sheet must never be
// broken by one that was not: quotes and backslashes are escaped, control
// characters written as code points.
function cssString(id) {
  return String(id)
    .replace(/[\\"]/g, '\\$&')
    .replace(/[\u0000-\u001f\u007f]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `);
}

function entryValues(entry) {
  return {
    w: normalizeSide(entry?.w),
    h: normalizeSide(entry?.h),
    scale: normalizeScale(entry?.scale),
  };
}

/** The rule that applies one card's authored size; empty when it has none. */
export function ruleFor(id, entry) {
  const { w, h, scale } = entryValues(entry);
  if (!w && !h && !scale) return '';
  const decl = [];
  if (w) decl.push(`width:${w}px`, `min-width:${w}px`, `max-width:${w}px`, `--node-box-w:${w}px`);
  if (h) decl.push(`min-height:${h}px`);
  if (scale) decl.push(`--node-scale:${scale}`);
  if (w || scale) decl.push('--media-cap-h:none');
  return `.node[data-id="${cssString(id)}"]:not(.node-dot){${decl.join(';')}}`;
}

function entriesOf(sizes) {
  if (sizes instanceof Map) return [...sizes.entries()];
  if (sizes && typeof sizes === 'object') return Object.entries(sizes);
  return [];
}

function rulesText(sizes, preview) {
  const previewId = preview && preview.id != null ? String(preview.id) : null;
  const rules = [];
  for (const [id, entry] of entriesOf(sizes)) {
    if (String(id) === previewId) continue;
    const rule = ruleFor(id, entry);
    if (rule) rules.push(rule);
  }
  if (previewId !== null) {
    const rule = ruleFor(previewId, preview.entry);
    if (rule) rules.push(rule);
  }
  return rules.join('\n');
}

/** The whole sheet: grip rules, every card's rule, the previewed card's rule last. */
export function buildCss(sizes, preview) {
  const rules = rulesText(sizes, preview);
  return rules ? `${GRIP_RULES}\n${rules}` : GRIP_RULES;
}

/**
 * The size entries of a board: every card with an authored width, height or a
 * stored positive scale, as {w, h, scale} (scale 0 when none is stored).
 */
export function sizeEntries(doc) {
  const out = new Map();
  const nodes = doc && typeof doc === 'object' ? doc.nodes : null;
  if (!nodes || typeof nodes !== 'object') return out;
  for (const id of Object.keys(nodes)) {
    const entry = entryOf(nodes[id]);
    if (entry) out.set(id, entry);
  }
  return out;
}

const sameEntry = (a, b) => (!a && !b) || (a && b && a.w === b.w && a.h === b.h && a.scale === b.scale);

function entryOf(node) {
  if (!node || typeof node !== 'object') return null;
  const entry = { w: normalizeSide(node.boxW), h: normalizeSide(node.boxH), scale: normalizeScale(node.boxScale) };
  return entry.w || entry.h || entry.scale ? entry : null;
}

/**
 * Keeps a sheet on a store's authored sizes: every card at once, then on each change the cards
 * the change touched, so a size written by a resize, an undo or a file is the size drawn. A
 * change the log does not name (a re-based one) reads the whole board again.
 */
export function followSizes(store, sheet) {
  let entries = sizeEntries(store.doc);
  sheet.setSizes(entries);
  return store.on('change', (payload) => {
    const seq = payload?.seq;
    const touched = typeof seq === 'number' ? store.log?.entryOf?.(seq)?.delta?.nodes : null;
    if (!touched || typeof touched !== 'object') entries = sizeEntries(store.doc);
    else {
      // a change that moved no card's size (most do not) leaves the sheet alone: handing it the
      // entries has it compare every sized card of the board
      const nodes = store.doc?.nodes ?? {};
      const now = Object.keys(touched).map((id) => [id, Object.hasOwn(nodes, id) ? entryOf(nodes[id]) : null]);
      if (now.every(([id, entry]) => sameEntry(entries.get(id), entry))) return;
      entries = new Map(entries);
      for (const [id, entry] of now) {
        if (entry) entries.set(id, entry);
        else entries.delete(id);
      }
    }
    sheet.setSizes(entries);
  });
}

function summary(sizes) {
  return entriesOf(sizes)
    .map(([id, e]) => {
      const v = entryValues(e);
      return `${id}\u0001${v.w}\u0001${v.h}\u0001${v.scale}`;
    })
    .join('\u0002');
}

/** The live sheet: one style element in the page head, rewritten only when its rules change. */
export function createSizeStyle(page = globalThis.document) {
  let el = null;
  if (page?.head && typeof page.createElement === 'function') {
    el = page.createElement('style');
    el.setAttribute('data-vantrel', MARK);
    page.head.appendChild(el);
  }
  let sizes = new Map();
  let sizesKey = '';
  let preview = null;
  let css = '';

  const render = () => {
    const next = buildCss(sizes, preview);
    if (next === css) return;
    css = next;
    if (el) el.textContent = css;
  };
  render();

  return {
    /** Hands over the entries; nothing is redrawn when their summary is unchanged. */
    setSizes(map) {
      const key = summary(map);
      if (key === sizesKey) return;
      sizesKey = key;
      sizes = new Map(entriesOf(map).map(([id, e]) => [String(id), entryValues(e)]));
      render();
    },
    /** Previews one card at a size; no id (or no entry) drops the preview. */
    setPreview(id, entry) {
      preview = id == null || id === '' || !entry ? null : { id: String(id), entry: entryValues(entry) };
      render();
    },
    get css() {
      return css;
    },
    detach() {
      el?.remove?.();
      el = null;
    },
  };
}
