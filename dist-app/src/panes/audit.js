// The drawer's start-up audit: the registry, the elements it must have made, the launchers in
// the top bar, duplicate ids and the drawer's style sheet. Errors stop the drawer; warnings
// only go to the console.

import { registryError, normalizePane } from './registry.js';

export const DRAWER_IDS = Object.freeze({
  drawer: 'workspaceDrawer',
  head: 'drawerHead',
  title: 'drawerTitle',
  close: 'drawerClose',
  body: 'drawerBody',
});

const SHELL_CLASSES = new Set([
  'drawer',
  'drawer-head',
  'drawer-mark',
  'drawer-title',
  'drawer-close',
  'drawer-close-glyph',
  'drawer-body',
  'pane',
]);
const PANE_CLASSES = new Set([
  'pane-section',
  'pane-section-head',
  'pane-heading',
  'pane-count',
  'pane-list',
  'pane-row',
  'pane-note',
  'outline-list',
  'outline-row',
  'outline-text',
  'outline-meta',
  'outline-search',
  'outline-num',
  'outline-ord',
]);
const STATE_CLASSES = new Set(['zen']);
export const DRAWER_SHEET = 'styles/drawer';

function visible(el) {
  return Boolean(el) && !el.hidden && !el.closest('[hidden]') && el.getClientRects().length > 0;
}

/** `{errors, warnings}` for the mounted drawer in `doc`. */
export function auditDrawer({ doc = globalThis.document, panes, sheet = DRAWER_SHEET } = {}) {
  const errors = [];
  const warnings = [];
  const fault = registryError(panes);
  if (fault) errors.push(`pane registry: ${fault}`);
  const list = Array.isArray(panes) ? panes.map(normalizePane) : [];

  for (const [role, id] of Object.entries(DRAWER_IDS)) {
    if (!doc.getElementById(id)) errors.push(`the drawer's ${role} element (#${id}) was never created`);
  }
  const topbar = doc.getElementById('topbar');
  for (const p of list) {
    const seat = p.seatId ? doc.getElementById(p.seatId) : null;
    if (p.available && p.launcher === 'bar') {
      if (!seat) errors.push(`pane "${p.key}" has no launcher (#${p.seatId}) in the top bar`);
      else if (!topbar?.contains(seat)) errors.push(`pane "${p.key}" has its launcher outside the top bar`);
      else if (doc.defaultView?.getComputedStyle(seat).writingMode?.startsWith('vertical'))
        errors.push(`the launcher of "${p.key}" is written vertically`);
    }
    if (!p.available && seat) errors.push(`retired pane "${p.key}" still has a launcher`);
    if (p.launcher === 'menu' && seat && topbar?.contains(seat))
      errors.push(`menu pane "${p.key}" painted a top-bar seat`);
    if (p.kind !== 'launcher' && p.available) {
      const host = p.hostId ? doc.getElementById(p.hostId) : null;
      if (!host) errors.push(`pane "${p.key}" has no host (#${p.hostId})`);
      else if (host.parentElement?.id !== DRAWER_IDS.body)
        errors.push(`pane "${p.key}" has its host outside the drawer body`);
    }
  }
  const launchers = list.filter((p) => p.available && p.kind !== 'launcher').map((p) => doc.getElementById(p.seatId));
  if (!launchers.some(visible)) errors.push('the drawer exists with no visible way to open it');

  const declared = new Set([
    ...Object.values(DRAWER_IDS),
    ...list.flatMap((p) => [p.seatId, p.hostId]).filter(Boolean),
  ]);
  const counts = new Map();
  for (const el of doc.querySelectorAll('[id]')) counts.set(el.id, (counts.get(el.id) ?? 0) + 1);
  for (const [id, n] of counts) {
    if (n > 1) errors.push(`the id "${id}" is used ${n} times${declared.has(id) ? ' (the drawer declares it)' : ''}`);
  }

  sweepSheet(doc, sheet, errors, warnings);
  return { ok: errors.length === 0, errors, warnings };
}

function sweepSheet(doc, scope, errors, warnings) {
  for (const sheet of doc.styleSheets) {
    if (!sheet.href || !sheet.href.includes(scope)) continue;
    let rules;
    try {
      rules = [...sheet.cssRules];
    } catch {
      warnings.push(`the drawer's style sheet could not be read`);
      continue;
    }
    const seen = new Set();
    for (const rule of rules) {
      const text = rule.selectorText;
      if (typeof text !== 'string') continue;
      for (const m of text.matchAll(/([.#])([a-zA-Z_][\w-]*)/g)) {
        const token = m[0];
        if (seen.has(token)) continue;
        seen.add(token);
        const name = m[2];
        if (STATE_CLASSES.has(name) || doc.querySelector(token)) continue;
        if (m[1] === '#' || SHELL_CLASSES.has(name)) errors.push(`styles/drawer: "${token}" matches nothing`);
        else if (PANE_CLASSES.has(name)) warnings.push(`styles/drawer: "${token}" matches nothing`);
        else errors.push(`styles/drawer: "${token}" matches nothing`);
      }
    }
  }
}
