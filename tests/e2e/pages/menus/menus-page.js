// Mounts the menu toolkit over the frame's layout authority with stand-ins for the top bar,
// the dock and the inspector, so browser and desktop tests can drive real menus. Copied over a
// copy of dist-app, so the imports are the app's own modules.
import { createChromeLayout, registerFrameSurfaces, followFrameSizes } from './src/chrome/chrome-layout.js';
import { useLayoutAuthority, openFlyout, hasOwner, getOwner } from './src/menu/menu-foundation.js';
import { mountSelect } from './src/menu/menu-select.js';

const bridge = window.__VANTREL_BRIDGE__;
const events = [];
// Every event is kept for the browser tests and, in the real window, written to the shell log.
function note(name, extra = {}) {
  events.push({ name, ...extra });
  if (new URLSearchParams(location.search).has('quiet')) return;
  bridge?.invoke('log_page_problem', { kind: 'e2e', detail: JSON.stringify({ name, ...extra }) }).catch(() => {});
}

const listeners = new Map();
const bus = {
  on(event, fn) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(fn);
    return () => listeners.get(event).delete(fn);
  },
  emit(event, payload) {
    for (const fn of [...(listeners.get(event) ?? [])]) fn(payload);
  },
};

const $ = (id) => document.getElementById(id);
const layout = createChromeLayout({ store: bus, doc: document, win: window });
registerFrameSurfaces(layout, window);
followFrameSizes(layout, bus, window);
layout.bind('topbar', $('topbar'));
layout.bind('dock', $('dock'));
layout.bind('inspector', $('inspector'));
useLayoutAuthority(layout);

const box = (el) => {
  const r = el.getBoundingClientRect();
  return { x: r.left, y: r.top, w: r.width, h: r.height };
};

const FILE_ITEMS = [
  { id: 'new', label: 'New board', icon: 'add', hint: 'Ctrl+N' },
  { id: 'open', label: 'Open…', hint: 'Ctrl+O' },
  { id: 'recent', label: 'Recent boards', disabled: true, reason: 'No board was opened before' },
  {
    id: 'export',
    label: 'Export',
    submenu: [
      { id: 'markdown', label: 'Markdown' },
      { id: 'opml', label: 'OPML' },
      { id: 'csv', label: 'CSV' },
      {
        id: 'picture',
        label: 'Picture',
        submenu: [
          { id: 'png', label: 'PNG' },
          { id: 'svg', label: 'SVG' },
        ],
      },
    ],
  },
  { id: 'rename', label: 'Rename board' },
  { id: 'history', label: 'History', hint: 'Ctrl+H' },
  { id: 'delete', label: 'Delete board', danger: true, separatorBefore: true },
];

function menuFrom(anchor, items, extra = {}) {
  return openFlyout({
    anchor,
    items,
    ownerKey: 'topbar-menu',
    onPick: (id) => note('pick', { id, from: anchor.id }),
    onClose: () => note('closed', { from: anchor.id }),
    ...extra,
  });
}

let lastMenu = null;
$('file').addEventListener('click', () => {
  lastMenu = menuFrom($('file'), FILE_ITEMS);
  note('menu-open', { from: 'file', surface: box(lastMenu.elements.surface) });
});
$('view').addEventListener('click', () => {
  lastMenu = menuFrom(
    $('view'),
    [
      { id: 'inspector', label: 'Inspector', selected: !$('inspector').hidden },
      { id: 'zen', label: 'Hide the interface' },
    ],
    {
      onPick: (id) => {
        if (id === 'inspector') {
          $('inspector').hidden = !$('inspector').hidden;
          layout.setOpen('inspector', !$('inspector').hidden);
        }
        note('pick', { id, from: 'view' });
      },
    },
  );
});
$('more').addEventListener('click', () => {
  lastMenu = menuFrom(
    $('more'),
    ['Fit to content', 'Zoom to 100%', 'Radar', 'Grid', 'Search'].map((l) => ({ id: l.toLowerCase(), label: l })),
    {
      placement: 'top-end',
    },
  );
  note('menu-open', { from: 'more', surface: box(lastMenu.elements.surface) });
});
$('board').addEventListener('contextmenu', (event) => {
  event.preventDefault();
  lastMenu = openFlyout({
    at: { x: event.clientX, y: event.clientY },
    items: [
      { id: 'add', label: 'Add card' },
      { id: 'paste', label: 'Paste' },
      { id: 'tidy', label: 'Tidy board' },
    ],
    onPick: (id) => note('pick', { id, from: 'board' }),
  });
  note('menu-open', {
    from: 'board',
    at: { x: event.clientX, y: event.clientY },
    surface: box(lastMenu.elements.surface),
  });
});

const LAYOUTS = [
  'Down',
  'Right',
  'Tree',
  'Wide',
  'Outline',
  'Octopus',
  'Circle',
  'Radial',
  'Timeline',
  'Fishbone',
  'Matrix',
  'Kanban',
  'Columns',
  'Rows',
  'Blueberry grid',
  'Berry cluster',
  'Bramble',
  'Spiral',
  'Staircase',
  'Pyramid',
  'Orbit',
  'Cascade',
  'Lattice',
  'Ribbon',
  'Honeycomb',
  'Stack',
  'Fan',
  'Crown',
  'Compass',
  'Zigzag',
].map((label, i) => ({ id: `l${i + 1}`, label }));

const picker = mountSelect({
  mount: $('picker'),
  options: LAYOUTS,
  value: 'l1',
  label: 'Layout',
  onChange: (change) => note('change', { select: 'picker', id: change.id }),
});
const small = mountSelect({
  mount: $('small'),
  options: ['Apple', 'Banana', 'Blueberry', 'Bread', 'Cherry'].map((l) => ({ id: l.toLowerCase(), label: l })),
  label: 'Fruit',
  placeholder: 'Pick a fruit',
  onChange: (change) => note('change', { select: 'small', id: change.id }),
});
const multi = mountSelect({
  mount: $('multi'),
  options: LAYOUTS.slice(0, 14),
  values: ['l1', 'l2'],
  multiple: true,
  label: 'Tags',
  onChange: (change) => note('change', { select: 'multi', id: change.id, ids: change.ids }),
});
const inside = mountSelect({
  mount: $('inside'),
  options: ['Left', 'Centre', 'Right'],
  value: 'Left',
  label: 'Align',
  ownerKey: 'inspector-align',
});

// Keys that reach the page past the menus: a stand-in for the page's shortcut service.
document.addEventListener('keydown', (event) => {
  if (!event.defaultPrevented) events.push({ name: 'page-key', key: event.key });
});

function surfaceStates() {
  return [...document.querySelectorAll('.menu-surface')].map((s) => ({
    id: s.id,
    className: s.className,
    hidden: s.hidden,
    side: s.getAttribute('data-side'),
    depth: s.getAttribute('data-submenu-depth'),
    rect: box(s),
    rows: [...s.querySelectorAll('.menu-option')].map((r) => ({
      id: r.getAttribute('data-option-id'),
      label: r.querySelector('.menu-option-label').textContent,
      active: r.getAttribute('data-active') === 'true',
      selected: (r.getAttribute('aria-selected') ?? r.getAttribute('aria-checked')) === 'true',
      disabled: r.getAttribute('aria-disabled') === 'true',
      expanded: r.getAttribute('aria-expanded'),
      rect: box(r),
    })),
  }));
}

// The real window has no script access from the test: every change of the floating surfaces
// is reported once things settle, short enough for one shell-log line: per surface its depth,
// row count, active row and that row's box, and the focused element's class.
const round = (r) => [r.x, r.y, r.w, r.h].map(Math.round);
function surfacesLine() {
  return surfaceStates().map((s) => {
    const active = s.rows.find((r) => r.active);
    return {
      d: Number(s.depth ?? 0),
      n: s.rows.length,
      a: active?.id ?? null,
      at: active ? round(active.rect) : null,
      box: round(s.rect),
    };
  });
}
let pending = null;
new MutationObserver(() => {
  clearTimeout(pending);
  pending = setTimeout(
    () => note('surfaces', { list: surfacesLine(), focus: document.activeElement?.className ?? '' }),
    60,
  );
}).observe(document.body, {
  childList: true,
  subtree: true,
  attributes: true,
  attributeFilter: ['data-active', 'hidden'],
});

window.menusTest = {
  layout,
  events,
  picker,
  small,
  multi,
  inside,
  hasOwner,
  getOwner,
  lastMenu: () => lastMenu,
  box: (id) => box($(id)),
  surfaces: surfaceStates,
};

note('ready', {
  width: innerWidth,
  height: innerHeight,
  file: box($('file')),
  more: box($('more')),
  picker: box(picker.elements.trigger),
});
