// Test page: the real page, telling the desktop test where the Settings voice controls are and
// what they show, through the bridge ("e2e" page problems), after every change of the panel.
import { throughPicker } from './e2e-picker.js';
import { report } from './e2e-kit.js';

const centre = (el) => {
  if (!el || el.offsetParent === null) return null;
  const r = el.getBoundingClientRect();
  const c = { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  // (Kept short: the shell log keeps 500 characters of a report.)
  // Only what the user can reach: inside the window and not scrolled out of its panel.
  const host = el.closest('.settings-pages')?.getBoundingClientRect();
  const shown = c.y > 0 && c.y < innerHeight && (!host || (c.y > host.top && c.y < host.bottom));
  return r.width > 0 && shown ? c : null;
};

(async () => {
  await throughPicker();
  const q = (s) => document.querySelector(`.settings-panel:not([hidden]) ${s}`);
  let last = '';
  const tell = () => {
    const state = {
      settings: centre(document.querySelector('[data-chrome-key="menu-settings"]')),
      assistant: centre(q('[data-chrome-key="settings-section:assistant"]')),
      pages: centre(q('.settings-pages')),
      search: centre(q('[data-chrome-key="language-search"]')),
      gap: centre(q('[data-chrome-key="settings-quiet-gap"]')),
      gapValue: q('[data-chrome-key="settings-quiet-gap"]')?.value ?? null,
      query: q('[data-chrome-key="language-search"]')?.value ?? null,
      rows: [...document.querySelectorAll('.settings-panel:not([hidden]) .pkg-lang')]
        .map((c) => c.dataset.language)
        .join(),
      mic: (q('.settings-mic .voice-select')?.textContent ?? '').slice(0, 40),
      focused: document.activeElement?.getAttribute?.('data-chrome-key') ?? '',
      aivoice: centre(q('[data-chrome-key="settings-section:aivoice"]')),
      frInstall: centre(q('[data-chrome-key="language-install:fr"]')),
      frState: q('.pkg-lang[data-language="fr"]')?.dataset.state ?? null,
      frProblem: (q('.pkg-lang[data-language="fr"] .pkg-problem')?.textContent ?? '').slice(0, 60),
      install: centre(q('[data-chrome-key="settings-voice-package:kokoro.multi.v1_0"]')),
      pkgState: q('.settings-package')?.dataset.state ?? null,
      pkgReason: (q('.settings-package-reason')?.textContent ?? '').slice(0, 60),
    };
    const text = JSON.stringify(state);
    if (text === last) return;
    last = text;
    report('voice', state);
  };
  new MutationObserver(tell).observe(document.body, { attributes: true, childList: true, subtree: true });
  document.addEventListener('scroll', tell, true);
  document.addEventListener('input', tell, true);
  document.addEventListener('change', tell, true);
  document.addEventListener('focusin', tell);
  tell();
})();
