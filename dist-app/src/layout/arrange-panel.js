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
  let shown = false;

  const element = make(doc, 'section', 'arrange-panel', {
    id: 'arrangePanel',
    'aria-label': 'Arrange',
    'aria-hidden': 'true',
  });
  element.hidden = true;
  const { head, close } = panelHead(doc, 'arrange', 'Arrange', 'Close Arrange');

  const modeRow = make(doc, 'div', 'arrange-row arrange-mode');
  const modeMount = make(doc, 'div', 'arrange-select');
  const modeIcon = make(doc, 'span', 'arrange-mode-icon', { 'aria-hidden': 'true' });
  modeRow.append(textEl(doc, 'span', 'arrange-label', 'Layout'), modeMount, modeIcon);
  const select = mountSelect({
    mount: modeMount,
    label: 'Layout',
    options: LAYOUT_MODES.map((id) => ({ id, label: MODE_LABELS[id], icon: LAYOUT_MODE_ICONS[id] })),
    value: DEFAULT_LAYOUT_MODE,
    ownerKey: 'arrange-mode',
    onChange: ({ value }) => paintIcon(modeOf(value)),
  });

  const lengthRow = make(doc, 'div', 'arrange-row arrange-length');
  const slider = make(doc, 'input', 'arrange-slider', {
    type: 'range',
    id: 'arrange-spacing',
    min: SPACING_MIN,
    max: SPACING_MAX,
    step: SPACING_STEP,
  });
  const readout = make(doc, 'output', 'arrange-readout', { for: 'arrange-spacing' });
  const lengthLabel = make(doc, 'label', 'arrange-label', { for: 'arrange-spacing' });
  lengthLabel.textContent = 'Line length';
  lengthRow.append(lengthLabel, slider, readout);

  const check = (label, hint, checked) => {
    const row = make(doc, 'div', 'arrange-row arrange-check');
    const wrap = make(doc, 'label', 'arrange-check-label');
    const box = make(doc, 'input', null, { type: 'checkbox' });
    box.checked = checked;
    wrap.append(box, textEl(doc, 'span', null, label));
    row.append(wrap, textEl(doc, 'p', 'arrange-hint', hint));
    return { row, box };
  };
  const scope = check(SCOPE_LABEL, SCOPE_HINT, false);
  const pinned = check(PINNED_LABEL, PINNED_HINT, true);
  const go = button(doc, 'Arrange', 'arrange-run', 'btn btn-primary arrange-run');
  const status = make(doc, 'p', 'arrange-status', { role: 'status' });
  element.append(head, modeRow, lengthRow, scope.row, pinned.row, go, status);
  doc.body.append(element);

  function paintIcon(mode) {
    modeIcon.replaceChildren(icon(LAYOUT_MODE_ICONS[mode], { doc }));
  }
  const paintReadout = () => {
    readout.textContent = spacingStepLabel(sliderSpacing(slider.value));
  };
  const oneCard = () => {
    const ids = [...(store.selection ?? [])].filter((id) => Object.hasOwn(store.doc?.nodes ?? {}, id));
    return ids.length === 1 ? ids[0] : null;
  };

  function paintScope() {
    const single = oneCard() !== null;
    scope.box.disabled = !single;
    if (!single) scope.box.checked = false;
  }

  function paint() {
    const settings = store.doc?.settings ?? {};
    const mode = modeOf(settings.layoutMode);
    select.setValue(mode);
    paintIcon(mode);
    slider.value = String(sliderSpacing(settings.nodeSpacing));
    paintReadout();
    paintScope();
  }

  function run() {
    const mode = modeOf(select.snapshot().value);
    const id = oneCard();
    if (scope.box.checked && !id) {
      status.textContent = NEED_ONE_CARD;
      return;
    }
    const branch = scope.box.checked ? id : null;
    onArrange?.({ mode, scope: branch, spacing: sliderSpacing(slider.value), movePinned: pinned.box.checked });
    status.textContent = branch
      ? `Arranged from the selected card, ${MODE_LABELS[mode]}.`
      : `Arranged the board, ${MODE_LABELS[mode]}.`;
  }

  function setVisible(on) {
    const next = Boolean(on);
    if (next === shown) return shown;
    shown = next;
    element.hidden = !shown;
    element.setAttribute('aria-hidden', String(!shown));
    if (shown) {
      status.textContent = '';
      paint();
    } else select.close();
    store.emit('arrange', { visible: shown });
    return shown;
  }

  slider.addEventListener('input', paintReadout);
  go.addEventListener('click', run);
  close.addEventListener('click', () => setVisible(false));
  const offs = [
    store.on('arrange-toggle', () => setVisible(!shown)),
    store.on('selection', () => shown && paintScope()),
    store.on('change', () => shown && paint()),
  ];

  return {
    element,
    el: element,
    isOpen: () => shown,
    setVisible,
    teardown() {
      offs.forEach((off) => off?.());
      select.destroy();
      element.remove();
    },
  };
}
