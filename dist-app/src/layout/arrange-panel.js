// The arrange panel: lays the board, or the branch under the one selected card, out in a chosen
// layout mode with a chosen line length. The panel only asks; the page's arrange action (the
// boot's) does the work as one change "arrange:{mode}".

import { mountSelect } from '../menu/menu-select.js';
import { make, textEl, button, panelHead } from '../settings/settings-dom.js';
import { icon } from '../chrome/chrome-icons.js';
import { LAYOUT_MODE_ICONS, spacingStepLabel } from '../chrome/chrome-dock-model.js';
import { LAYOUT_MODES, validLayoutMode, resolveSpacing, SPACING_MIN, SPACING_MAX } from './layout.js';
import { DEFAULT_LAYOUT_MODE } from './layout-modes.js';

export const MODE_LABELS = Object.freeze({
  wide: 'Wide',
  tree: 'Tree',
  down: 'Down',
  right: 'Right',
  outline: 'Outline',
  octopus: 'Octopus',
  circle: 'Circle',
});
export const SPACING_STEP = 0.05;
export const SCOPE_LABEL = 'Arrange only selected node and beyond';
export const SCOPE_HINT =
  'Lays out the selected card and everything under it. The rest of the board stays where it is.';
export const PINNED_LABEL = 'Ignore pinned cards';
export const PINNED_HINT =
  'On: pinned cards move with everything else. Off: they stay put and the rest lays out around them.';
export const NEED_ONE_CARD = 'Select one card first, or turn that off to arrange the whole board.';

const tableFault = LAYOUT_MODES.find((m) => !Object.hasOwn(MODE_LABELS, m) || !Object.hasOwn(LAYOUT_MODE_ICONS, m));
if (tableFault) throw new Error(`arrange-panel: the layout mode "${tableFault}" has no label or icon.`);

const modeOf = (value) => validLayoutMode(value) ?? DEFAULT_LAYOUT_MODE;
/** The slider's value: the spacing held within 0.35..3 (not a positive number: 1). */
export const sliderSpacing = (value) => resolveSpacing(typeof value === 'number' ? value : Number(value));

export function mountArrange({ store, onArrange = null, doc = globalThis.document } = {}) {
  if (!store || typeof store.on !== 'function') throw new Error('mountArrange needs the store');
  // The panel's state record; the free functions below take it.
  const a = { store, onArrange, doc, shown: false };
  a.element = make(doc, 'section', 'arrange-panel', {
    id: 'arrangePanel',
    'aria-label': 'Arrange',
    'aria-hidden': 'true',
  });
  a.element.hidden = true;
  const { head, close } = panelHead(doc, 'arrange', 'Arrange', 'Close Arrange');
  const modeRow = buildModeRow(a);
  const lengthRow = buildLengthRow(a);
  a.scope = check(doc, SCOPE_LABEL, SCOPE_HINT, false);
  a.pinned = check(doc, PINNED_LABEL, PINNED_HINT, true);
  const go = button(doc, 'Arrange', 'arrange-run', 'btn btn-primary arrange-run');
  a.status = make(doc, 'p', 'arrange-status', { role: 'status' });
  a.element.append(head, modeRow, lengthRow, a.scope.row, a.pinned.row, go, a.status);
  doc.body.append(a.element);

  a.slider.addEventListener('input', () => paintReadout(a));
  go.addEventListener('click', () => run(a));
  close.addEventListener('click', () => setVisible(a, false));
  const offs = [
    store.on('arrange-toggle', () => setVisible(a, !a.shown)),
    store.on('selection', () => a.shown && paintScope(a)),
    store.on('change', () => a.shown && paint(a)),
  ];

  return {
    element: a.element,
    el: a.element,
    isOpen: () => a.shown,
    setVisible: (on) => setVisible(a, on),
    teardown() {
      offs.forEach((off) => off?.());
      a.select.destroy();
      a.element.remove();
    },
  };
}

function buildModeRow(a) {
  const { doc } = a;
  const modeRow = make(doc, 'div', 'arrange-row arrange-mode');
  const modeMount = make(doc, 'div', 'arrange-select');
  a.modeIcon = make(doc, 'span', 'arrange-mode-icon', { 'aria-hidden': 'true' });
  modeRow.append(textEl(doc, 'span', 'arrange-label', 'Layout'), modeMount, a.modeIcon);
  a.select = mountSelect({
    mount: modeMount,
    label: 'Layout',
    options: LAYOUT_MODES.map((id) => ({ id, label: MODE_LABELS[id], icon: LAYOUT_MODE_ICONS[id] })),
    value: DEFAULT_LAYOUT_MODE,
    ownerKey: 'arrange-mode',
    onChange: ({ value }) => paintIcon(a, modeOf(value)),
  });
  return modeRow;
}

function buildLengthRow(a) {
  const { doc } = a;
  const lengthRow = make(doc, 'div', 'arrange-row arrange-length');
  a.slider = make(doc, 'input', 'arrange-slider', {
    type: 'range',
    id: 'arrange-spacing',
    min: SPACING_MIN,
    max: SPACING_MAX,
    step: SPACING_STEP,
  });
  a.readout = make(doc, 'output', 'arrange-readout', { for: 'arrange-spacing' });
  const lengthLabel = make(doc, 'label', 'arrange-label', { for: 'arrange-spacing' });
  lengthLabel.textContent = 'Line length';
  lengthRow.append(lengthLabel, a.slider, a.readout);
  return lengthRow;
}

function check(doc, label, hint, checked) {
  const row = make(doc, 'div', 'arrange-row arrange-check');
  const wrap = make(doc, 'label', 'arrange-check-label');
  const box = make(doc, 'input', null, { type: 'checkbox' });
  box.checked = checked;
  wrap.append(box, textEl(doc, 'span', null, label));
  row.append(wrap, textEl(doc, 'p', 'arrange-hint', hint));
  return { row, box };
}

function paintIcon(a, mode) {
  a.modeIcon.replaceChildren(icon(LAYOUT_MODE_ICONS[mode], { doc: a.doc }));
}

function paintReadout(a) {
  a.readout.textContent = spacingStepLabel(sliderSpacing(a.slider.value));
}

function oneCard(a) {
  const { store } = a;
  const ids = [...(store.selection ?? [])].filter((id) => Object.hasOwn(store.doc?.nodes ?? {}, id));
  return ids.length === 1 ? ids[0] : null;
}

function paintScope(a) {
  const single = oneCard(a) !== null;
  a.scope.box.disabled = !single;
  if (!single) a.scope.box.checked = false;
}

function paint(a) {
  const settings = a.store.doc?.settings ?? {};
  const mode = modeOf(settings.layoutMode);
  a.select.setValue(mode);
  paintIcon(a, mode);
  a.slider.value = String(sliderSpacing(settings.nodeSpacing));
  paintReadout(a);
  paintScope(a);
}

function run(a) {
  const mode = modeOf(a.select.snapshot().value);
  const id = oneCard(a);
  if (a.scope.box.checked && !id) {
    a.status.textContent = NEED_ONE_CARD;
    return;
  }
  const branch = a.scope.box.checked ? id : null;
  a.onArrange?.({ mode, scope: branch, spacing: sliderSpacing(a.slider.value), movePinned: a.pinned.box.checked });
  a.status.textContent = branch
    ? `Arranged from the selected card, ${MODE_LABELS[mode]}.`
    : `Arranged the board, ${MODE_LABELS[mode]}.`;
}

function setVisible(a, on) {
  const next = Boolean(on);
  if (next === a.shown) return a.shown;
  a.shown = next;
  a.element.hidden = !a.shown;
  a.element.setAttribute('aria-hidden', String(!a.shown));
  if (a.shown) {
    a.status.textContent = '';
    paint(a);
  } else a.select.close();
  a.store.emit('arrange', { visible: a.shown });
  return a.shown;
}
