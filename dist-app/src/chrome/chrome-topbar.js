// The top bar (saved dot, product mark, File menu, settings, node count, checkpoint, project
// name, panel launchers) and the tool pad (Insert menu, view toggles, the zen switch). Places
// nothing itself: the layout authority gives the bar its rectangle, and the bar only decides
// which groups show and how wide each is.

import { icon, auditIconNames } from './chrome-icons.js';
import { openFlyout } from '../menu/menu-foundation.js';
import { packGroups } from './chrome-pack.js';
import { BOARD_SHAPE_TYPES } from '../model/schema.js';
import {
  MENU_BUTTONS,
  PANEL_SEATS,
  VIEW_TOGGLES,
  FILE_MENU,
  INSERT_MENU,
  TOPBAR_PAD,
  TOPBAR_GAP,
  topbarGroups,
  topbarIconNames,
  viewToggleOn,
  nameFieldWidth,
  sideWidths,
  nodeCountText,
  ORTHO_DOT_NOTICE,
} from './chrome-topbar-model.js';
import { logLine, recordFault } from '../app/registry.js';
import { nativeBridge } from '../app/native-bridge.js';

export const PRODUCT = 'Vantrel';
export const UNTITLED = 'Untitled board';
const MENU_OWNER = 'topbar-menu';

function make(doc, tag, className, attrs = {}) {
  const el = doc.createElement(tag);
  if (className) el.className = className;
  for (const [k, v] of Object.entries(attrs)) if (v !== undefined && v !== null) el.setAttribute(k, String(v));
  return el;
}

// A button of the frame: `label` is its tooltip and accessible name; icon-only buttons show the icon.
function button(doc, { key, label, iconName, text, className = '' }) {
  const b = make(doc, 'button', `btn btn-quiet chrome-btn ${className}`.trim(), {
    type: 'button',
    'data-chrome-key': key,
    title: label,
    'aria-label': label,
  });
  if (iconName) b.append(icon(iconName, { doc }));
  if (text) {
    const span = make(doc, 'span', 'chrome-btn-text');
    span.textContent = text;
    b.append(span);
  }
  return b;
}

function boardName(store) {
  const name = store.doc?.settings?.name;
  return typeof name === 'string' ? name : '';
}

// The bar's groups and its buttons, appended to the bar; the launchers follow their panels.
function buildBar(t, projectName) {
  const { doc, store } = t;
  t.bar = make(doc, 'header', 'topbar', { id: 'topbar', 'aria-label': 'Top bar' });
  t.groups = new Map();
  const groupEl = (key) => {
    const g = make(doc, 'div', 'topbar-group', { 'data-group': key });
    t.groups.set(key, g);
    return g;
  };
  const status = groupEl('status');
  t.dot = make(doc, 'span', 'saved-dot', {
    role: 'img',
    title: 'Saved',
    'aria-label': 'Saved',
    'data-chrome-key': 'saved',
    'data-chrome-static': '',
  });
  status.append(t.dot);
  const identity = groupEl('identity');
  t.mark = button(doc, { key: 'identity', label: 'Back to projects', text: PRODUCT, className: 'topbar-identity' });
  identity.append(t.mark);
  const tools = groupEl('tools');
  t.fileButton = button(doc, { key: 'menu-file', label: 'File', text: 'File', className: 'topbar-file' });
  t.fileButton.setAttribute('aria-haspopup', 'menu');
  t.settingsButton = button(doc, { key: 'menu-settings', label: 'Settings', iconName: 'settings' });
  tools.append(t.fileButton, t.settingsButton);
  const count = groupEl('count');
  t.countEl = make(doc, 'span', 'node-count', { 'data-chrome-key': 'node-count', 'data-chrome-static': '' });
  count.append(t.countEl);
  const menus = groupEl('menus');
  t.checkpoint = button(doc, {
    key: 'checkpoint',
    label: MENU_BUTTONS.find((b) => b.id === 'checkpoint').label,
    iconName: 'snapshot',
  });
  menus.append(t.checkpoint);
  const name = groupEl('name');
  t.nameField = make(doc, 'input', 'project-name', {
    type: 'text',
    'aria-label': 'Project name',
    'data-chrome-key': 'project-name',
    spellcheck: 'false',
    autocomplete: 'off',
  });
  t.nameField.spellcheck = false;
  const initialName = typeof projectName === 'string' && projectName !== '' ? projectName : boardName(store);
  t.nameField.value = initialName || UNTITLED;
  name.append(t.nameField);
  const spacer = make(doc, 'div', 'topbar-spacer');
  const panels = groupEl('panels');
  t.launchers = PANEL_SEATS.map((seat) => launcher(t, seat));
  panels.append(...t.launchers);
  t.bar.append(status, identity, tools, count, menus, name, spacer, panels);
}

function launcher(t, seat) {
  const { doc, store } = t;
  const b = button(doc, {
    key: `panel-${seat.key}`,
    label: seat.hint,
    iconName: seat.icon,
    text: seat.iconOnly ? null : seat.label,
    className: 'topbar-launcher',
  });
  b.id = seat.seatId;
  b.setAttribute('aria-pressed', 'false');
  b.style.width = `${seat.width}px`;
  b.addEventListener('click', () => store.emit(seat.event, seat.kind === 'pane' ? { pane: seat.key } : {}));
  t.stops.push(
    store.on(seat.follows, (p) => {
      const on = seat.kind === 'pane' ? p?.open === true && p?.pane === seat.key : p?.visible === true;
      b.setAttribute('aria-pressed', String(on));
    }),
  );
  return b;
}

// The tool pad: Insert, the view toggles and the zen switch.
function buildPad(t) {
  const { doc, store, actions, renderer } = t;
  t.pad = make(doc, 'div', 'toolpad', { role: 'toolbar', 'aria-label': 'Board tools', id: 'toolpad' });
  t.insertButton = button(doc, { key: 'menu-insert', label: 'Insert', iconName: 'shape' });
  t.insertButton.setAttribute('aria-haspopup', 'menu');
  t.toggles = VIEW_TOGGLES.map((viewToggle) => {
    const b = button(doc, {
      key: `view-${viewToggle.id}`,
      label: viewToggle.tooltip,
      iconName: viewToggle.icon,
      className: 'toolpad-toggle',
    });
    b.setAttribute('aria-label', viewToggle.label);
    b.setAttribute('aria-pressed', 'false');
    b.addEventListener('click', () => {
      const turningOn = !viewToggleOn(store.doc?.settings, viewToggle);
      actions.toggleView?.(viewToggle);
      if (viewToggle.id === 'ortho-cables' && turningOn && renderer?.tier?.() === 'dot')
        store.emit('notice', { text: ORTHO_DOT_NOTICE });
    });
    return [viewToggle, b];
  });
  const zen = button(doc, { key: 'zen', label: 'Hide the interface', iconName: 'eye-off' });
  zen.addEventListener('click', () => actions.setZen?.(true));
  t.pad.append(t.insertButton, ...t.toggles.map(([, b]) => b), zen);
}

// ---------------------------------------------------------------- menus
function closeMenu(t) {
  const m = t.menu;
  t.menu = null;
  m?.destroy();
}

function openMenu(t, anchor, items, onPick) {
  t.menu = openFlyout({
    anchor,
    items,
    placement: 'bottom-start',
    ownerKey: MENU_OWNER,
    className: 'bar-flyout',
    onPick,
    onClose: () => {
      t.menu = null;
      anchor.setAttribute('aria-expanded', 'false');
    },
  });
  anchor.setAttribute('aria-expanded', 'true');
}

function wireMenus(t) {
  const { store, actions, fileButton, insertButton } = t;
  const FILE_PICKS = {
    'save-now': () => store.emit('save-now'),
    'export-board': () => actions.exportBoard?.(),
    'export-as': () => store.emit('export-open'),
    'import-board': () => store.emit('import-open'),
    intro: () => store.emit('quick-intro-restart'),
    back: () => actions.backToPicker?.(),
  };
  fileButton.addEventListener('click', () => openMenu(t, fileButton, FILE_MENU, (id) => FILE_PICKS[id]?.()));
  insertButton.addEventListener('click', () =>
    openMenu(t, insertButton, INSERT_MENU, (id) => {
      if (!BOARD_SHAPE_TYPES.includes(id)) {
        logLine('warn', [`chrome-topbar: "${id}" is not a board shape; nothing inserted`]);
        return;
      }
      store.emit('shape-insert', { shape: id });
    }),
  );
  const gridToggle = t.toggles.find(([viewToggle]) => viewToggle.id === 'grid')[1];
  gridToggle.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    event.stopPropagation();
    openMenu(t, gridToggle, [{ id: 'grid-settings', label: 'Edit Grid Settings', icon: 'grid' }], () =>
      actions.openGridPanel?.(),
    );
  });
  t.settingsButton.addEventListener('click', () => store.emit('settings-open'));
  t.checkpoint.addEventListener('click', () => store.emit('history-mark'));
}

// ---------------------------------------------------------------- the name field
function wireName(t) {
  const { nameField, store } = t;
  nameField.addEventListener('keydown', (event) => {
    event.stopPropagation(); // typing a name never reaches the board's shortcuts
    if (event.key === 'Enter') {
      event.preventDefault();
      nameField.blur();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      nameField.value = boardName(store);
      nameField.blur();
    }
  });
  // Only a name that changed is committed: tabbing through the field, or leaving it with Escape,
  // renames nothing and says nothing.
  let nameAtFocus = null;
  nameField.addEventListener('focus', () => {
    nameAtFocus = nameField.value;
  });
  nameField.addEventListener('blur', () => {
    const before = nameAtFocus;
    nameAtFocus = null;
    if (before !== null && nameField.value.trim() === before.trim()) {
      nameField.value = before;
      return;
    }
    t.nameHandler?.(nameField.value);
  });
}

// ---------------------------------------------------------------- view toggles
function paintToggles(t) {
  const settings = t.store.doc?.settings;
  for (const [viewToggle, b] of t.toggles) {
    const on = viewToggleOn(settings, viewToggle);
    b.setAttribute('aria-pressed', String(on));
    t.doc.body.setAttribute(viewToggle.attr, on ? 'on' : 'off');
  }
}

// ---------------------------------------------------------------- packing
function textWidth(t, text) {
  try {
    if (!t.measurer) {
      const style = t.doc.defaultView?.getComputedStyle?.(t.countEl);
      const font = style?.font || `${style?.fontSize || '12px'} ${style?.fontFamily || 'sans-serif'}`;
      t.measurer = t.doc.createElement('canvas').getContext('2d');
      if (!t.measurer) return 0;
      t.measurer.font = font;
    }
    return t.measurer.measureText(text).width + 2;
  } catch {
    return 0;
  }
}

function repack(t) {
  const { bar, nameField } = t;
  const rect = t.layout?.rect?.('topbar');
  const width = rect?.w ?? bar.clientWidth ?? 0;
  const list = topbarGroups(undefined, t.countText);
  const last = packGroups({
    available: Math.max(0, width - 2 * TOPBAR_PAD),
    groups: list,
    gap: TOPBAR_GAP,
    overflowWidth: 0,
  });
  t.last = last;
  const { left, right } = sideWidths(last.visible, list);
  const nameWidth = nameFieldWidth(width, left, right);
  const focused = t.doc.activeElement;
  let lostFocus = false;
  for (const g of list) {
    const el = t.groups.get(g.key);
    const shown = last.visible.includes(g.key);
    el.hidden = !shown;
    el.style.width = `${last.widthOf(g.key)}px`;
    if (!shown && el.contains(focused)) lostFocus = true;
  }
  nameField.style.width = `${nameWidth}px`;
  nameField.hidden = nameWidth === 0;
  if (lostFocus) t.mark.focus();
  return last;
}

function setNodeCount(t, n) {
  const { text, title } = nodeCountText(n);
  if (t.countEl.textContent === text) return;
  t.countEl.textContent = text;
  t.countEl.title = title;
  // the group grows with its text: measured on a canvas, so no layout of the page is asked for
  const wide = textWidth(t, text);
  if (wide !== t.countText) {
    t.countText = wide;
    if (t.last) repack(t);
  }
}

// ---------------------------------------------------------------- the build stamp
function askBuildStamp(mark) {
  const b = nativeBridge();
  if (!b) return;
  Promise.resolve()
    .then(() => b.invoke('build_stamp', {}))
    .then((answer) => {
      const stamp = typeof answer === 'string' ? JSON.parse(answer) : answer;
      const display = stamp && typeof stamp.display === 'string' ? stamp.display : '';
      if (!display || !mark.isConnected) return;
      mark.title = `${mark.title}\n${display}`;
      mark.setAttribute('data-build-stamp', display);
    })
    .catch((error) =>
      recordFault('chrome.build-stamp', error, {
        level: 'warn',
        line: ['build stamp unavailable:', error?.message ?? error],
      }),
    );
}

/**
 * Builds the top bar and the tool pad; see the module comment. The bar is one record (its parts,
 * the open menu, the last packing); the functions above take it.
 */
export function mountTopBar({
  store,
  layout,
  projectName,
  actions = {},
  renderer = null,
  doc = globalThis.document,
} = {}) {
  const missing = auditIconNames(topbarIconNames()).missing;
  if (missing.length) throw new Error(`chrome-topbar: unresolved icon names: ${missing.join(', ')}`);
  const t = { store, layout, actions, renderer, doc, stops: [], menu: null, nameHandler: null };
  // the last packing, the width the node count's text takes in pixels, and a canvas context set
  // to the count's font, made once
  Object.assign(t, { last: null, countText: 0, measurer: null });
  buildBar(t, projectName);
  buildPad(t);
  doc.body.append(t.bar, t.pad);
  wireMenus(t);
  wireName(t);
  t.stops.push(store.on('change', () => paintToggles(t)));
  paintToggles(t);
  t.stops.push(store.on('chrome-layout', () => repack(t)));
  askBuildStamp(t.mark);
  const { bar, pad, dot, mark } = t;

  return {
    element: bar,
    pad,
    nameField: t.nameField,
    mark,
    launchers: t.launchers,
    repack: () => repack(t),
    packed: () => t.last,
    controls: () =>
      [...bar.querySelectorAll('[data-chrome-key]'), ...pad.querySelectorAll('[data-chrome-key]')].filter(
        (el) => !el.closest('[hidden]') && el.getClientRects().length > 0,
      ),
    setNodeCount: (n) => setNodeCount(t, n),
    setSaved(dirty, title) {
      dot.classList.toggle('is-dirty', Boolean(dirty));
      dot.title = String(title ?? '');
      dot.setAttribute('aria-label', String(title ?? ''));
    },
    onName(handler) {
      t.nameHandler = typeof handler === 'function' ? handler : null;
    },
    onIdentity(handler) {
      if (typeof handler === 'function') mark.addEventListener('click', handler);
    },
    closeMenu: () => closeMenu(t),
    teardown() {
      closeMenu(t);
      t.stops.forEach((stop) => stop?.());
      bar.remove();
      pad.remove();
      for (const viewToggle of VIEW_TOGGLES) doc.body.removeAttribute(viewToggle.attr);
    },
  };
}
