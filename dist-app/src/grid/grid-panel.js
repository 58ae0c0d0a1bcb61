// The grid panel: edits the board's grid knobs with a live preview. Moving a control shows the
// grid as it would be; letting go stores every knob in one change "grid:settings". Closing the
// panel drops a preview that was not stored.

import { GRID_KNOBS, cleanGridValue, gridSettings } from './grid-model.js';
import { make, textEl, button, panelHead } from '../settings/settings-dom.js';
import { normalizeHex } from '../theme/themes.js';
import { liveToken, followTheme } from '../theme/theme-apply.js';
import { createBus } from '../app/bus.js';

export const GRID_COMMIT_LABEL = 'grid:settings';
const PICKER_IDLE = '#808080';
// What the lines are drawn in while no colour is stored (the renderer's fallback ink).
const THEME_LINE_TOKEN = '--grid-ink';

/** The draft the controls hold: every knob cleaned, the down gap linked when asked. */
export function gridDraft(raw) {
  const out = {};
  for (const k of GRID_KNOBS) out[k.key] = cleanGridValue(k, raw?.[k.key]);
  if (out.gridLinkAxes) out.gridSpacingY = out.gridSpacingX;
  return out;
}

/** The readout of a number knob: "{value} {unit}". */
export const gridReadout = (knob, value) => (knob.unit ? `${value} ${knob.unit}` : String(value));

export function mountGridPanel({ store, renderer = null, layout = null, doc = globalThis.document } = {}) {
  if (!store || typeof store.on !== 'function') throw new Error('mountGridPanel needs the store');
  // The panel's state record; the free functions below take it.
  const g = {
    store,
    renderer,
    layout,
    doc,
    handlers: createBus({ scope: 'grid-panel.open-change', line: 'grid panel: an open-change handler threw:' }),
    rows: new Map(), // key -> {row, input, readout, box}
    shown: false,
    ...buildFrame(doc),
  };
  const { element, handlers } = g;
  buildRows(g);
  doc.body.append(element);

  g.close.addEventListener('click', () => hide(g));
  g.reset.addEventListener('click', () => {
    paint(g, gridDraft({}));
    preview(g);
    commit(g);
  });
  element.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    event.stopPropagation();
    hide(g);
  });
  const off = store.on('change', () => {
    if (g.shown) paint(g, gridSettings(store.doc));
  });
  // A theme switch changes the colour unstored lines are drawn in: the picker follows it.
  const offTheme = followTheme(() => {
    if (g.shown && doc.activeElement?.closest?.('.grid-row-colour') == null) paint(g, read(g));
  }, doc);

  return {
    element,
    el: element,
    open: () => open(g),
    close: () => hide(g),
    toggle: () => (g.shown ? hide(g) : open(g)),
    visible: () => g.shown,
    onOpenChange: (handler) => handlers.on('open-change', handler),
    teardown() {
      off?.();
      offTheme();
      handlers.clear();
      element.remove();
    },
  };
}

function buildFrame(doc) {
  const element = make(doc, 'section', 'grid-panel', {
    id: 'gridPanel',
    role: 'dialog',
    'aria-label': 'Grid settings',
    'data-chrome-layer': 'utility',
  });
  element.hidden = true;
  const { head, close } = panelHead(doc, 'grid', 'Grid', 'Close grid settings');
  const body = make(doc, 'div', 'grid-body');
  const foot = make(doc, 'footer', 'grid-foot');
  const reset = button(doc, 'Reset to defaults', 'grid-reset');
  foot.append(reset);
  element.append(head, body, foot);
  return { element, close, body, reset };
}

// One row per knob, under the heading of its group.
function buildRows(g) {
  const groups = new Map();
  for (const knob of GRID_KNOBS) {
    if (!groups.has(knob.group)) {
      const sec = make(g.doc, 'section', 'grid-group');
      sec.append(textEl(g.doc, 'h3', 'grid-group-title', knob.group));
      groups.set(knob.group, sec);
      g.body.append(sec);
    }
    const row = (ROW_BUILDERS[knob.kind] ?? numberRow)(g, knob);
    g.rows.set(knob.key, row);
    groups.get(knob.group).append(row.row);
  }
}

// Moving a control previews; letting go stores.
const settle = (g) => {
  preview(g);
  commit(g);
};

function toggleRow(g, knob) {
  const { doc } = g;
  const row = make(doc, 'div', 'grid-row grid-row-toggle', { 'data-knob': knob.key });
  const label = make(doc, 'label', 'grid-check');
  const input = make(doc, 'input', null, { type: 'checkbox', id: `grid-${knob.key}` });
  label.append(input, textEl(doc, 'span', null, knob.label));
  row.append(label);
  if (knob.hint) row.append(textEl(doc, 'p', 'grid-hint', knob.hint));
  input.addEventListener('change', () => settle(g));
  return { row, input };
}

// A colour picker, its hex typed out, and a way back to the theme's line colour.
function colourRow(g, knob) {
  const { doc } = g;
  const id = `grid-${knob.key}`;
  const row = make(doc, 'div', 'grid-row grid-row-colour', { 'data-knob': knob.key });
  const input = make(doc, 'input', 'grid-colour-picker', { type: 'color', id, 'aria-label': 'Grid line colour' });
  const box = make(doc, 'input', 'grid-colour-text', {
    type: 'text',
    placeholder: 'theme',
    spellcheck: 'false',
    'aria-label': 'Grid line colour as hex',
  });
  const theme = make(doc, 'button', 'btn grid-colour-theme', {
    type: 'button',
    title: 'Go back to the theme’s own line colour',
  });
  theme.textContent = 'Theme';
  row.append(make(doc, 'label', 'grid-label', { for: id }), input, box, theme);
  row.firstChild.textContent = knob.label;
  if (knob.hint) row.append(textEl(doc, 'p', 'grid-hint', knob.hint));
  input.addEventListener('input', () => {
    box.value = input.value.toLowerCase();
    preview(g);
  });
  input.addEventListener('change', () => {
    box.value = input.value.toLowerCase();
    settle(g);
  });
  box.addEventListener('input', () => {
    const text = box.value.trim();
    const hex = text === '' ? '' : colourText(text);
    if (hex === null) return;
    if (hex) input.value = hex;
    preview(g);
  });
  box.addEventListener('change', () => {
    box.value = colourText(box.value.trim()) ?? '';
    settle(g);
  });
  theme.addEventListener('click', () => {
    box.value = '';
    settle(g);
  });
  return { row, input, box };
}

function numberRow(g, knob) {
  const { doc } = g;
  const id = `grid-${knob.key}`;
  const row = make(doc, 'div', 'grid-row grid-row-number', { 'data-knob': knob.key });
  const input = make(doc, 'input', 'grid-slider', {
    type: 'range',
    id,
    min: knob.min,
    max: knob.max,
    step: knob.step,
  });
  const readout = make(doc, 'output', 'grid-readout', { for: id });
  row.append(make(doc, 'label', 'grid-label', { for: id }), input, readout);
  row.firstChild.textContent = knob.label;
  if (knob.hint) row.append(textEl(doc, 'p', 'grid-hint', knob.hint));
  input.addEventListener('input', () => preview(g));
  input.addEventListener('change', () => settle(g));
  return { row, input, readout };
}

const ROW_BUILDERS = { toggle: toggleRow, colour: colourRow, number: numberRow };

// Only a whole three- or six-digit colour counts while typing.
function colourText(text) {
  return /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i.test(text) ? normalizeHex(text) : null;
}

function read(g) {
  const raw = {};
  for (const k of GRID_KNOBS) {
    const r = g.rows.get(k.key);
    if (k.kind === 'toggle') raw[k.key] = r.input.checked;
    else if (k.kind === 'colour') raw[k.key] = colourText(r.box.value.trim()) ?? '';
    else raw[k.key] = Number(r.input.value);
  }
  return gridDraft(raw);
}

function paintLinked(g, values) {
  const y = g.rows.get('gridSpacingY');
  const linked = values.gridLinkAxes === true;
  y.input.disabled = linked;
  y.row.toggleAttribute('data-unavailable', linked);
  if (linked) y.input.value = String(values.gridSpacingX);
  for (const k of GRID_KNOBS)
    if (k.kind === 'number') g.rows.get(k.key).readout.textContent = gridReadout(k, values[k.key]);
}

function paint(g, values) {
  for (const k of GRID_KNOBS) {
    const r = g.rows.get(k.key);
    const v = values[k.key];
    if (k.kind === 'toggle') r.input.checked = v === true;
    else if (k.kind === 'colour') {
      r.box.value = v || '';
      r.input.value = v || liveToken(THEME_LINE_TOKEN, g.doc) || PICKER_IDLE;
    } else r.input.value = String(v);
  }
  paintLinked(g, values);
}

function preview(g) {
  if (!g.shown) return null;
  const draft = read(g);
  paintLinked(g, draft);
  g.renderer?.applyGrid?.(draft);
  return draft;
}

// A slider let go of after the panel closed previews and stores nothing: closing dropped it.
function commit(g) {
  if (!g.shown) return;
  const draft = read(g);
  g.store.mutate(GRID_COMMIT_LABEL, (d) => {
    if (!d.settings || typeof d.settings !== 'object') d.settings = {};
    for (const k of GRID_KNOBS) d.settings[k.key] = draft[k.key];
  });
  g.renderer?.applyGrid?.();
}

function tell(g) {
  g.layout?.setOpen?.('grid', g.shown);
  g.handlers.emit('open-change', g.shown);
}

function open(g) {
  paint(g, gridSettings(g.store.doc));
  const was = g.shown;
  g.shown = true;
  g.element.hidden = false;
  if (!was) tell(g);
  g.rows.get('gridSpacingX').input.focus();
}

function hide(g) {
  if (!g.shown) return;
  g.shown = false;
  g.element.hidden = true;
  g.renderer?.applyGrid?.();
  tell(g);
}
