// Zen: the frame steps away and leaves the board alone, with one eye button where the top bar's
// eye was to bring it back (and Escape). Each function takes the frame's record (chrome.js).

import { closeAnyDialog, dialogIsOpen } from '../menu/menu-dialog.js';
import { releaseAllOwners } from '../menu/menu-foundation.js';
import { icon } from './chrome-icons.js';
import { isTextEntry } from '../shortcut/shortcuts.js';
import { make } from '../settings/settings-dom.js';

// What zen mode closes, by surface role, with the element that says whether it is showing.
const ZEN_SURFACES = Object.freeze([
  ['inspector', '.inspector-panel, #inspector'],
  ['arrange', '.arrange-panel, #arrangePanel'],
  ['chat', '.ai-panel, #aiPanel'],
  ['utility', '.export-panel, .search-panel'],
  ['grid', '.grid-panel, #gridPanel'],
  ['history', '.history-panel, #historyPanel'],
  ['settings', '#settingsPanel'],
  ['drawer', '#workspaceDrawer'],
  ['radar', '.radar, #radar'],
  ['tray', '.tray:not(.tray-resize)'],
]);

function showing(el) {
  return Boolean(el) && !el.hidden && el.getAttribute('aria-hidden') !== 'true';
}

// The eye that brings the frame back, hidden until zen.
export function mountZenReveal(f) {
  const reveal = make(f.doc, 'button', 'btn btn-quiet zen-reveal', {
    type: 'button',
    'data-chrome-key': 'reveal',
    'data-chrome-layer': 'banner',
    title: 'Show the interface',
    'aria-label': 'Show the interface',
  });
  reveal.hidden = true;
  reveal.append(icon('eye', { doc: f.doc }));
  reveal.addEventListener('click', () => setZen(f, false));
  f.doc.body.append(reveal);
  return reveal;
}

function placeReveal(f) {
  const { topbar, reveal } = f;
  const eye = topbar.pad.querySelector('[data-chrome-key="zen"]');
  const box = eye?.getBoundingClientRect();
  let x;
  let y;
  if (box && box.width > 0) {
    x = box.left + box.width / 2;
    y = box.top + box.height / 2;
  } else {
    const bar = topbar.element.getBoundingClientRect();
    x = bar.right - 26;
    y = bar.top + bar.height / 2;
  }
  reveal.style.setProperty('--zen-eye-x', `${Math.round(x)}px`);
  reveal.style.setProperty('--zen-eye-y', `${Math.round(y)}px`);
}

export function setZen(f, want) {
  const { state, doc, layout, reveal } = f;
  const next = Boolean(want);
  if (next === state.zen) return state.zen;
  if (next) {
    placeReveal(f);
    closeAnyDialog('zen');
    releaseAllOwners();
    state.zen = true;
    doc.body.classList.add('zen');
    reveal.hidden = false;
    for (const role of ['topbar', 'dock', 'zoom']) layout.setOpen(role, false);
    state.zenReopen = [];
    for (const [role, selector] of ZEN_SURFACES) {
      if (!layout.has(role) || !layout.isOpen(role)) continue;
      state.zenReopen.push([role, selector]);
      layout.setOpen(role, false);
    }
  } else {
    state.zen = false;
    doc.body.classList.remove('zen');
    reveal.hidden = true;
    for (const role of ['topbar', 'dock', 'zoom']) layout.setOpen(role, true);
    for (const [role, selector] of state.zenReopen)
      if (showing(doc.querySelector(selector))) layout.setOpen(role, true);
    state.zenReopen = [];
  }
  return state.zen;
}

// Escape leaves zen, unless a dialog, the picker or a text field has it first.
export function zenEscape(f) {
  return (event) => {
    const { doc } = f;
    if (event.key !== 'Escape' || event.defaultPrevented || !f.state.zen) return;
    if (dialogIsOpen() || doc.querySelector('.board-picker:not([hidden])')) return;
    const active = doc.activeElement;
    if (active && (isTextEntry(active) || active.isContentEditable)) return;
    event.preventDefault();
    setZen(f, false);
  };
}
