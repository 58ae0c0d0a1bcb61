// Test page: the real page at its board picker, in the real window. It reports where the
// picker's controls are and what it shows, then what the boot drew, through the bridge ("e2e"
// page problems) for the desktop test, which drives the window through XTest and can only read
// the shell log.
import { report } from './e2e-kit.js';
try {
  localStorage.setItem('vantrel.intro.hidden', 'true');
} catch {
  // The intro then shows over the board; the test sees it in the picture.
}

const centre = (el) => {
  const r = el.getBoundingClientRect();
  return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
};
const button = (text) => [...document.querySelectorAll('.picker-actions button')].find((b) => b.textContent === text);

const seen = setInterval(() => {
  const list = document.querySelector('.picker-back .picker-list');
  if (!list || list.childElementCount === 0) return;
  clearInterval(seen);
  report('picker', {
    empty: document.querySelector('.picker-empty')?.textContent ?? null,
    rows: [...document.querySelectorAll('.picker-row .row-name')].map((r) => r.textContent),
    startDisabled: button('Start').disabled,
    deleteDisabled: button('Delete').disabled,
    at: {
      name: centre(document.querySelector('.picker-name')),
      create: centre(button('Create')),
      import: centre(button('Import')),
    },
  });
}, 50);

const booted = setInterval(() => {
  const v = globalThis.vantrel;
  if (!v?.store) return;
  clearInterval(booted);
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      report('booted', {
        board: v.store.doc.settings.name,
        nodes: Object.keys(v.store.doc.nodes).length,
        drawn: document.querySelectorAll('.board-world .node').length,
        canUndo: v.store.canUndo(),
        picker: Boolean(document.querySelector('.picker-back')),
      });
    }),
  );
}, 50);
