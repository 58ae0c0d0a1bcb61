// Watches the real page while the test drives it through XTest: it only passes the board
// picker on the first boot and reports what a person would see (where the card, the saved dot
// and the product mark are; every label the dot takes; notices; dialogs and their buttons; the
// picker coming back). Nothing here edits or saves.
import { throughPicker } from './e2e-picker.js';
import { report } from './e2e-kit.js';

const centre = (el) => {
  const r = el.getBoundingClientRect();
  return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
};
const BOOTED = 'vantrel.e2e.booted';
// The shell log keeps 500 characters of a report: long texts go as their first line, whether
// they carry a second spelling of the product, and how many lines they have.
const told = (text) => {
  const lines = String(text ?? '').split('\n');
  return { first: lines[0].slice(0, 240), lines: lines.length, camel: /VanTrel/.test(text) };
};

async function firstBoot() {
  const app = await throughPicker({ create: 'Refused saves' });
  sessionStorage.setItem(BOOTED, '1');
  const dot = document.querySelector('.saved-dot');
  new MutationObserver(() => report('dot', { label: dot.getAttribute('aria-label').slice(0, 200) })).observe(dot, {
    attributes: true,
    attributeFilter: ['aria-label'],
  });
  new MutationObserver((records) => {
    for (const r of records) {
      for (const el of r.addedNodes) {
        if (!(el instanceof Element)) continue;
        if (el.matches('.notice'))
          report('notice', { ...told(el.textContent), kind: el.classList.contains('notice-bad') ? 'bad' : '' });
        const modal = el.matches('.modal') ? el : el.querySelector?.('.modal');
        if (modal) {
          setTimeout(() => {
            const buttons = [...modal.querySelectorAll('.modal-actions button')].map((b) => ({
              text: b.textContent,
              ...centre(b),
            }));
            report('modal', {
              title: modal.querySelector('.modal-title')?.textContent ?? '',
              body: told(modal.querySelector('.modal-body')?.textContent),
              buttons,
            });
          }, 300);
        }
      }
    }
  }).observe(document.body, { childList: true, subtree: true });
  const id = app.store.doc.roots[0];
  // The title taking the keys: what a double click on the card starts.
  document.addEventListener('focusin', (e) => {
    if (e.target instanceof Element && e.target.matches('.node-text')) report('editing');
  });
  await new Promise((r) => setTimeout(r, 500));
  const card = document.querySelector(`.node[data-id="${id}"]`);
  await report('ready', {
    id,
    card: centre(card),
    mark: centre(document.querySelector('[data-chrome-key="identity"]')),
    label: dot.getAttribute('aria-label'),
  });
}

async function backAtPicker() {
  const until = Date.now() + 20000;
  while (!document.querySelector('.picker-back .picker-row') && Date.now() < until)
    await new Promise((r) => setTimeout(r, 50));
  const rows = [...document.querySelectorAll('.picker-row .row-name')].map((n) => n.textContent);
  await report('picker', { rows });
}

(sessionStorage.getItem(BOOTED) === '1' ? backAtPicker() : firstBoot()).catch((error) =>
  report('failed', { message: String(error?.stack ?? error) }),
);
