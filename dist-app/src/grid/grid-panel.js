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
  const handlers = createBus({ scope: 'grid-panel.open-change', line: 'grid panel: an open-change handler threw:' });
  const rows = new Map(); // key -> {row, input, readout, box}
  let shown = false;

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

  const groups = new Map();
  for (const knob of GRID_KNOBS) {
    if (!groups.has(knob.group)) {
      const sec = make(doc, 'section', 'grid-group');
      sec.append(textEl(doc, 'h3', 'grid-group-title', knob.group));
      groups.set(knob.group, sec);
      body.append(sec);
    }
    const row = knobRow(knob);
    rows.set(knob.key, row);
    groups.get(knob.group).append(row.row);
  }
  doc.body.append(element);

  function knobRow(knob) {
    const id = `grid-${knob.key}`;
    if (knob.kind === 'toggle') {
      const row = make(doc, 'div', 'grid-row grid-row-toggle', { 'data-knob': knob.key });
      const label = make(doc, 'label', 'grid-check');
      const input = make(doc, 'input', null, { type: 'checkbox', id });
      label.append(input, textEl(doc, 'span', null, knob.label));
      row.append(label);
      if (knob.hint) row.append(textEl(doc, 'p', 'grid-hint', knob.hint));
      input.addEventListener('change', () => {
        preview();
        commit();
      });
      return { row, input };
    }
    if (knob.kind === 'colour') {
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
        preview();
      });
      input.addEventListener('change', () => {
        box.value = input.value.toLowerCase();
        preview();
        commit();
      });
      box.addEventListener('input', () => {
        const text = box.value.trim();
        const hex = text === '' ? '' : colourText(text);
        if (hex === null) return;
        if (hex) input.value = hex;
        preview();
      });
      box.addEventListener('change', () => {
        box.value = colourText(box.value.trim()) ?? '';
        preview();
        commit();
      });
      theme.addEventListener('click', () => {
        box.value = '';
        preview();
        commit();
      });
      return { row, input, box };
    }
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
    input.addEventListener('input', () => preview());
    input.addEventListener('change', () => {
      preview();
      commit();
    });
    return { row, input, readout };
  }

  // Only a whole three- or six-digit colour counts while typing.
  function colourText(text) {
    return /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i.test(text) ? normalizeHex(text) : null;
  }

  function read() {
    const raw = {};
    for (const k of GRID_KNOBS) {
      const r = rows.get(k.key);
      if (k.kind === 'toggle') raw[k.key] = r.input.checked;
      else if (k.kind === 'colour') raw[k.key] = colourText(r.box.value.trim()) ?? '';
      else raw[k.key] = Number(r.input.value);
    }
    return gridDraft(raw);
  }

  function paintLinked(values) {
    const y = rows.get('gridSpacingY');
    const linked = values.gridLinkAxes === true;
    y.input.disabled = linked;
    y.row.toggleAttribute('data-unavailable', linked);
    if (linked) y.input.value = String(values.gridSpacingX);
    for (const k of GRID_KNOBS)
      if (k.kind === 'number') rows.get(k.key).readout.textContent = gridReadout(k, values[k.key]);
  }

  function paint(values) {
    for (const k of GRID_KNOBS) {
      const r = rows.get(k.key);
      const v = values[k.key];
      if (k.kind === 'toggle') r.input.checked = v === true;
      else if (k.kind === 'colour') {
        r.box.value = v || '';
        r.input.value = v || liveToken(THEME_LINE_TOKEN, doc) || PICKER_IDLE;
      } else r.input.value = String(v);
    }
    paintLinked(values);
  }

  function preview() {
    if (!shown) return null;
    const draft = read();
    paintLinked(draft);
    renderer?.applyGrid?.(draft);
    return draft;
  }

  // A slider let go of after the panel closed previews and stores nothing: closing dropped it.
  function commit() {
    if (!shown) return;
    const draft = read();
    store.mutate(GRID_COMMIT_LABEL, (d) => {
      if (!d.settings || typeof d.settings !== 'object') d.settings = {};
      for (const k of GRID_KNOBS) d.settings[k.key] = draft[k.key];
    });
    renderer?.applyGrid?.();
  }

  function tell() {
    layout?.setOpen?.('grid', shown);
    handlers.emit('open-change', shown);
  }

  function open() {
    paint(gridSettings(store.doc));
    const was = shown;
    shown = true;
    element.hidden = false;
    if (!was) tell();
    rows.get('gridSpacingX').input.focus();
  }

  function hide() {
    if (!shown) return;
    shown = false;
    element.hidden = true;
    renderer?.applyGrid?.();
    tell();
  }

  close.addEventListener('click', hide);
  reset.addEventListener('click', () => {
    paint(gridDraft({}));
    preview();
    commit();
  });
  element.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    event.stopPropagation();
    hide();
  });
  const off = store.on('change', () => {
    if (shown) paint(gridSettings(store.doc));
  });
  // A theme switch changes the colour unstored lines are drawn in: the picker follows it.
  const offTheme = followTheme(() => {
    if (shown && doc.activeElement?.closest?.('.grid-row-colour') == null) paint(read());
  }, doc);

  return {
    element,
    el: element,
    open,
    close: hide,
    toggle: () => (shown ? hide() : open()),
    visible: () => shown,
    onOpenChange: (handler) => handlers.on('open-change', handler),
    teardown() {
      off?.();
      offTheme();
      handlers.clear();
      element.remove();
    },
  };
}
