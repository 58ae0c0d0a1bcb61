// The frame's self-check: is every control reachable, hittable and large enough, do the
// surfaces keep apart, does the page scroll sideways, are ids unique and is every style rule
// of the frame's sheet alive. One report; each part carries `ok`.

import { hitTestProbe, hitSizeProbe, overlapProbe, MIN_HIT_TARGET } from './chrome-layout.js';
import { BOTTOM_HIT } from './chrome-layers.js';

export const DEFAULT_SCOPE = 'styles/chrome';

// What must be reachable, by control key, with the top-bar group that would fold it away.
export const CHROME_ROUTES = Object.freeze(
  [
    ['file menu', 'menu-file', 'menus'],
    ['project name', 'project-name', 'name'],
    ['inspector', 'panel-inspector', 'panels'],
    ['node browser', 'panel-nodes', 'panels'],
    ['arrange', 'panel-arrange', 'panels'],
    ['assistant', 'chat', 'dock'],
    ['theme', 'menu-settings', 'menus'],
    ['settings', 'menu-settings', 'menus'],
    ['hide interface', 'zen', 'toolpad'],
    ['back to projects', 'identity', 'identity'],
    ['undo', 'undo', 'dock'],
    ['redo', 'redo', 'dock'],
    ['fit to content', 'fit', 'dock'],
  ].map(([route, key, group]) => Object.freeze({ route, key, group })),
);

export const CHROME_HOSTS = Object.freeze(['topbar', 'dock', 'notice']);

// Classes that exist only while something transient is open; their rules count as alive.
export const TRANSIENT_CLASSES = Object.freeze([
  'menu-surface',
  'menu-point-anchor',
  'menu-option',
  'menu-option-label',
  'menu-check',
  'menu-trigger',
  'menu-trigger-face',
  'menu-caret',
  'menu-sep',
  'menu-hint',
  'notice-host',
  'notice',
  'notice-bad',
  'modal-back',
  'modal',
  'modal-danger',
  'modal-title',
  'modal-body',
  'modal-actions',
  'dlg-fields',
  'dlg-field',
  'dlg-label',
  'dlg-input',
  'dlg-choice',
  'dlg-progress',
  'dlg-error',
  'tray-action',
  'btn-danger',
  'btn-danger-quiet',
  'btn-primary',
  'menu-tip',
]);

const STATE_MARKS = [
  ':hover',
  ':focus',
  ':active',
  ':disabled',
  ':checked',
  ':not(',
  '::',
  ':is(',
  ':where(',
  '[hidden]',
  '@',
];

function shown(el) {
  if (!el || !el.isConnected || el.closest?.('[hidden]')) return false;
  return el.getClientRects().length > 0;
}

/** The distinct selector parts of the sheets in scope that match nothing, with the sheet's file name. */
export function deadSelectors(doc, scope = DEFAULT_SCOPE) {
  const dead = [];
  const seen = new Set();
  let checked = 0;
  for (const sheet of doc.styleSheets) {
    if (!sheet.href || !sheet.href.includes(scope)) continue;
    const file = sheet.href.split('/').pop();
    let rules;
    try {
      rules = [...sheet.cssRules];
    } catch {
      continue;
    }
    for (const rule of rules) {
      const text = rule.selectorText;
      if (typeof text !== 'string' || STATE_MARKS.some((m) => text.includes(m))) continue;
      for (const raw of text.split(',')) {
        const part = raw.replace(/::?[a-z-]+(\([^)]*\))?/gi, '').trim();
        if (!part || seen.has(part)) continue;
        seen.add(part);
        checked += 1;
        if (selectorAlive(doc, part)) continue;
        dead.push({ selector: part, sheet: file });
      }
    }
  }
  return { ok: dead.length === 0, checked, dead };
}

function selectorAlive(doc, part) {
  try {
    if (doc.querySelector(part)) return true;
  } catch {
    return true; // cannot be evaluated here
  }
  const compounds = part.split(/[\s>+~]+/).filter(Boolean);
  const lastCompound = compounds[compounds.length - 1] ?? '';
  const tokens = lastCompound.match(/[.#]?[a-zA-Z_][\w-]*|\[[^\]]+\]/g) ?? [];
  for (const token of tokens) {
    try {
      if (doc.querySelector(token)) return true;
    } catch {
      return true;
    }
  }
  const firstClass = /\.([a-zA-Z_][\w-]*)/.exec(part);
  return Boolean(firstClass && TRANSIENT_CLASSES.includes(firstClass[1]));
}

/** Every element id that occurs more than once, with its count. */
export function duplicateIds(doc) {
  const counts = new Map();
  for (const el of doc.querySelectorAll('[id]')) counts.set(el.id, (counts.get(el.id) ?? 0) + 1);
  const duplicates = [...counts].filter(([, n]) => n > 1).map(([id, count]) => ({ id, count }));
  return { ok: duplicates.length === 0, distinct: counts.size, duplicates };
}

// The dock's and the tray's controls are drawn at the bottom hit size (23 pixels), every other
// control at the full one (26); each is held to its own.
const BOTTOM_BARS = '.dock, .tray';
function hitSizes(controls) {
  const bottom = controls.filter((el) => el.closest(BOTTOM_BARS));
  const full = hitSizeProbe(controls.filter((el) => !el.closest(BOTTOM_BARS)));
  const failures = [...full.failures];
  for (const el of bottom) {
    if (el.hasAttribute('data-chrome-static')) continue;
    const box = el.getBoundingClientRect();
    if (box.width > 0 && box.height + 0.5 < BOTTOM_HIT) {
      const key = el.getAttribute('data-chrome-key');
      failures.push({
        control: key,
        height: Math.round(box.height * 100) / 100,
        min: BOTTOM_HIT,
        message: `${key} is ${box.height}px tall, under ${BOTTOM_HIT}px`,
      });
    }
  }
  return { ok: failures.length === 0, checked: full.checked + bottom.length, failures };
}

/** Runs every check: `layout` (the authority), `chrome` (the frame object), `doc`, `scope`. */
export function runExitGate({ layout, chrome, doc = globalThis.document, scope = DEFAULT_SCOPE } = {}) {
  const controls = chrome?.chromeControls?.() ?? [];
  const root = doc.documentElement;
  const excess = Math.max(0, root.scrollWidth - root.clientWidth);
  const topPacked = chrome?.topbar?.packed?.() ?? null;
  const folded = topPacked ? [...topPacked.overflow] : [];
  const overflowShown = Boolean(doc.querySelector('[data-chrome-key="topbar-overflow"]:not([hidden])'));
  const byKey = (key) => [...doc.querySelectorAll(`[data-chrome-key="${key}"]`)];
  const unreachable = CHROME_ROUTES.filter(
    ({ key, group }) => !byKey(key).some(shown) && !(folded.includes(group) && overflowShown),
  ).map((r) => `${r.route} (${r.key})`);
  const missingHosts = CHROME_HOSTS.filter(
    (h) => !doc.getElementById(h) && !doc.querySelector(`[data-chrome-role="${h}"]`),
  );
  const trayAudit = chrome?.tray?.audit?.() ?? null;
  const report = {
    width: { ok: true, value: root.clientWidth },
    drawerOpen: { ok: true, value: ['inspector', 'chat', 'drawer'].some((r) => layout?.isOpen?.(r)) },
    minHitTarget: { ok: true, value: MIN_HIT_TARGET },
    bottomHitTarget: { ok: true, value: BOTTOM_HIT },
    controls: { ok: true, value: controls.length },
    hitTest: hitTestProbe(controls, doc),
    hitSize: hitSizes(controls),
    overlap: overlapProbe(layout),
    horizontalOverflow: { ok: excess <= 1, excess },
    duplicateIds: duplicateIds(doc),
    deadSelectors: deadSelectors(doc, scope),
    declaredHosts: { ok: missingHosts.length === 0, missing: missingHosts },
    reachability: { ok: unreachable.length === 0, unreachable },
    overflow: { ok: true, folded, overflowShown },
    trayAudit: trayAudit ? { ok: trayAudit.ok !== false, ...trayAudit } : { ok: true, none: true },
  };
  const failed = Object.keys(report).filter((k) => report[k].ok === false);
  return { ok: failed.length === 0, failed, ...report };
}
