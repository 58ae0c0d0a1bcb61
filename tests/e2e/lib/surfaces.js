// Every surface of the frame, opened the way a user opens it (buttons, right-clicks, keys), and
// the accessibility engine run over the page as it then stands. The audit, the keyboard walk
// and the window's pictures share this list.
import fs from 'node:fs';
import path from 'node:path';
import { ROOT } from './common.js';

export const key = (k) => `[data-chrome-key="${k}"]`;
export const THEMES = ['signal', 'bright', 'contrast'];
export const THEME_LABELS = { signal: 'Default', bright: 'Bright', contrast: 'Contrast' };

/** Picks a theme the way a user does: Settings, Visuals, the Theme box. */
export async function pickTheme(page, theme) {
  await page.click(key('menu-settings'));
  await page.click(key('settings-section:visuals'));
  await page.click('.settings-panel .menu-trigger[aria-label^="Theme:"]');
  await page.click(`.menu-listbox .menu-option:has-text("${THEME_LABELS[theme]}")`);
  await page.waitForFunction((t) => document.body.classList.contains(`theme-${t}`), theme);
  await page.click(key('settings-close'));
}
export const SIZES = [
  { width: 960, height: 640 },
  { width: 1600, height: 1000 },
];

// What the audit holds the page to: contrast, the order focus travels in, and every control's
// label or name.
export const AXE_RULES = [
  'color-contrast',
  'focus-order-semantics',
  'tabindex',
  'label',
  'label-title-only',
  'button-name',
  'link-name',
  'input-button-name',
  'select-name',
  'aria-input-field-name',
  'aria-toggle-field-name',
  'aria-command-name',
  'aria-tooltip-name',
  'aria-progressbar-name',
  'svg-img-alt',
  'role-img-alt',
  'image-alt',
  'frame-title',
  'nested-interactive',
];
// The engine's whole standard set, for surfaces held to every rule. None is turned off: the
// rules about the page as a whole (landmarks, a level-one heading) run only when the audit
// covers the whole page, so a surface judged where it is meets none of them.
export const AXE_FULL_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'];
const AXE_SOURCE = fs.readFileSync(path.join(ROOT, 'node_modules/axe-core/axe.min.js'), 'utf8');

/**
 * The engine's violations of the page as it stands, or of the parts `area` selects (a surface
 * is judged where it is; the frame around it once, on its own): [{rule, target, message}].
 * `full` holds it to the engine's whole standard set instead of the chosen rules.
 */
export async function axeViolations(page, area = null, { full = false } = {}) {
  if (!(await page.evaluate(() => typeof globalThis.axe === 'object'))) await page.evaluate(AXE_SOURCE);
  const only = full
    ? { runOnly: { type: 'tag', values: AXE_FULL_TAGS } }
    : { runOnly: { type: 'rule', values: AXE_RULES } };
  return page.evaluate(
    async ([only, area]) => {
      const context =
        area && document.querySelector(area)
          ? // Elements themselves: the engine reads a nested list as a path into frames and
            // would judge the whole page.
            { include: [...document.querySelectorAll(area)] }
          : document;
      // Frames are looked into when there are any; telling the engine there are none spares it
      // a third of its time on every run.
      const r = await globalThis.axe.run(context, {
        ...only,
        resultTypes: ['violations'],
        iframes: document.querySelector('iframe, frame') !== null,
      });
      return r.violations.flatMap((v) =>
        v.nodes.map((n) => ({
          rule: v.id,
          target: n.target.join(' '),
          message: (n.any[0] ?? n.all[0] ?? n.none[0])?.message ?? v.help,
        })),
      );
    },
    [only, area],
  );
}

/** The first card's box on the page. */
export const firstCardBox = (page) =>
  page.evaluate(() => {
    const { store, renderer } = globalThis.vantrel;
    const id = store.doc.roots[0];
    const b = renderer.nodeElement(id).getBoundingClientRect();
    return { id, x: b.x, y: b.y, w: b.width, h: b.height };
  });

/** Selects the first card with a click on its lower half, as a user picks it up. */
export async function pickFirstCard(page) {
  const b = await firstCardBox(page);
  await page.mouse.click(Math.round(b.x + b.w / 2), Math.round(b.y + b.h - 6));
  await page.waitForFunction((id) => [...globalThis.vantrel.store.selection].includes(id), b.id);
}

const row = (label) => `.menu-option:has-text("${label}")`;

// name, whether it needs a card picked, and how a user opens it.
export const SURFACES = [
  { name: 'frame', card: true, open: async () => {} },
  {
    name: 'file-menu',
    area: '.menu-flyout',
    open: async (p) => {
      await p.click(key('menu-file'));
      await p.waitForSelector('.menu-flyout');
    },
  },
  {
    name: 'insert-menu',
    area: '.menu-flyout',
    open: async (p) => {
      await p.click(key('menu-insert'));
      await p.waitForSelector('.menu-flyout');
      await p.hover('.menu-flyout .menu-option >> nth=0');
      await p.waitForSelector('[data-submenu-depth]');
    },
  },
  {
    name: 'back-confirm',
    area: '.modal-back',
    open: async (p) => {
      await p.click(key('identity'));
      await p.waitForSelector('.modal');
    },
  },
  {
    name: 'inspector',
    area: '.inspector',
    card: true,
    open: async (p) => {
      // A click on a card opens the inspector by itself when the user keeps Auto Inspector on.
      if (!(await p.isVisible('.inspector'))) await p.click(key('panel-inspector'));
      await p.waitForSelector('.inspector:not([hidden])');
    },
  },
  {
    name: 'node-browser',
    area: '#workspaceDrawer',
    open: async (p) => {
      await p.click(key('panel-nodes'));
      await p.waitForSelector('#workspaceDrawer[aria-hidden="false"]');
    },
  },
  {
    name: 'arrange',
    area: '.arrange-panel',
    open: async (p) => {
      await p.click(key('panel-arrange'));
      await p.waitForSelector('.arrange-panel:not([hidden])');
    },
  },
  {
    name: 'history',
    area: '.hist-panel',
    open: async (p) => {
      await p.click(key('panel-history'));
      await p.waitForSelector('.hist-panel:not([hidden])');
    },
  },
  {
    name: 'grid',
    area: '.grid-panel',
    open: async (p) => {
      await p.click(key('view-grid'), { button: 'right' });
      await p.click(row('Edit Grid Settings'));
      await p.waitForSelector('.grid-panel:not([hidden])');
    },
  },
  {
    name: 'search',
    area: '.util-panel',
    open: async (p) => {
      await p.click(key('search'));
      await p.waitForSelector('.util-panel input');
    },
  },
  {
    name: 'search-results',
    area: '.util-panel',
    open: async (p) => {
      await p.click(key('search'));
      await p.waitForSelector('.util-panel input');
      await p.keyboard.type('idea');
    },
  },
  {
    name: 'palette',
    area: '.menu-palette',
    open: async (p) => {
      await p.keyboard.press('Control+k');
      await p.waitForSelector('.menu-palette');
    },
  },
  {
    name: 'card-menu',
    area: '.board-menu',
    card: true,
    open: async (p) => {
      const b = await firstCardBox(p);
      await p.mouse.click(Math.round(b.x + b.w / 2), Math.round(b.y + b.h - 6), { button: 'right' });
      await p.waitForSelector('.board-menu');
      await p.hover(row('Add child of Type'));
      await p.waitForSelector('[data-submenu-depth]');
    },
  },
  {
    name: 'background-menu',
    area: '.board-menu',
    open: async (p) => {
      const spot = await p.evaluate(() => {
        const v = globalThis.vantrel.renderer.viewport.getBoundingClientRect();
        return { x: Math.round(v.left + v.width * 0.3), y: Math.round(v.top + v.height * 0.75) };
      });
      await p.mouse.click(spot.x, spot.y, { button: 'right' });
      await p.waitForSelector('.board-menu');
    },
  },
  {
    name: 'save-notice',
    area: '#noticeHost',
    open: async (p) => {
      await p.click(key('menu-file'));
      await p.click(row('Save now'));
      await p.waitForSelector('.notice');
    },
  },
  {
    name: 'quick-intro',
    area: '.spot',
    open: async (p) => {
      await p.click(key('menu-file'));
      await p.click(row('Run intro again'));
      await p.waitForSelector('.spot-card:not(.spot-card-hidden)');
    },
    close: async (p) => {
      await p.click('.spot-skip');
      await p.waitForSelector('.spot', { state: 'detached' });
    },
  },
  {
    name: 'tray-colours',
    area: '.tray-flyout, .tray-slot',
    card: true,
    open: async (p) => {
      await p.click(key('tray-colors'));
      await p.waitForSelector('.tray-flyout');
    },
  },
  // The assistant's panel on each of its tabs, opened with its key; and the Assistant settings
  // with an ACP agent chosen, whose editor is the longest of them.
  ...['chat', 'portal', 'activity'].map((tab) => ({
    name: `ai-panel-${tab}`,
    area: '.ai-panel',
    open: async (p) => {
      await p.mouse.click(5, 450);
      await p.keyboard.press('Control+i');
      await p.waitForSelector('.ai-panel:not([hidden])');
      await p.click(`.ai-tab[data-tab="${tab}"]`);
    },
    close: async (p) => {
      await p.click('.ai-tab[data-tab="chat"]');
      await p.evaluate(() => globalThis.vantrel.store.emit('ai-close', {}));
    },
  })),
  {
    name: 'settings-assistant-acp',
    area: '.settings-panel',
    open: async (p) => {
      await p.click(key('menu-settings'));
      await p.waitForSelector('.settings-panel:not([hidden])');
      await p.click(key('settings-section:assistant'));
      await p.click('.seat-row[data-field="provider"] .menu-trigger');
      await p.click('.menu-surface:not([hidden]) .menu-option:has-text("ACP agent")');
      await p.waitForSelector('[data-block="acp"]', { state: 'visible' });
    },
  },
  // Every page of the settings, from its rail; the first with a card picked, so the tray stands
  // above the dock as the panel shows.
  ...[
    'general',
    'visuals',
    'assistant',
    'desktopai',
    'aivoice',
    'memories',
    'shortcuts',
    'attachments',
    'tutorial',
  ].map((section, i) => ({
    name: `settings-${section}`,
    card: i === 0,
    area: '.settings-panel',
    open: async (p) => {
      await p.click(key('menu-settings'));
      await p.waitForSelector('.settings-panel:not([hidden])');
      await p.click(key(`settings-section:${section}`));
    },
  })),
];

/** Boxes of the frame that must never lie over one another while both show: [over, under]. */
export const MUST_NOT_COVER = [
  ['.tray', '.inspector:not([hidden])'],
  ['.tray', '#workspaceDrawer[aria-hidden="false"]'],
  ['.tray', '.settings-panel:not([hidden])'],
  ['.tray', '.arrange-panel:not([hidden])'],
  ['.dock', '.inspector:not([hidden])'],
  ['.dock', '#workspaceDrawer[aria-hidden="false"]'],
  ['.dock', '.settings-panel:not([hidden])'],
  ['.dock', '.hist-panel:not([hidden])'],
  ['.zoom-cluster', '.inspector:not([hidden])'],
  ['.zoom-cluster', '#workspaceDrawer[aria-hidden="false"]'],
  ['.zoom-cluster', '.arrange-panel:not([hidden])'],
  ['.dock', '.ai-panel:not([hidden])'],
  ['.zoom-cluster', '.ai-panel:not([hidden])'],
  ['.tray', '.ai-panel:not([hidden])'],
];

/** The pairs of MUST_NOT_COVER that overlap on the page as it stands, as "over / under". */
export function coveredPanels(page) {
  return page.evaluate((pairs) => {
    const box = (s) => {
      const el = document.querySelector(s);
      if (!el || getComputedStyle(el).display === 'none' || getComputedStyle(el).visibility === 'hidden') return null;
      const b = el.getBoundingClientRect();
      return b.width > 0 && b.height > 0 ? b : null;
    };
    return pairs
      .filter(([a, b]) => {
        const [x, y] = [box(a), box(b)];
        return (
          x && y && x.left < y.right - 0.5 && y.left < x.right - 0.5 && x.top < y.bottom - 0.5 && y.top < x.bottom - 0.5
        );
      })
      .map(([a, b]) => `${a} / ${b}`);
  }, MUST_NOT_COVER);
}

/** Closes whatever a surface left open: its own way when it has one, menus and dialogs by Escape, panels by their buttons. */
export async function closeSurfaces(page, surface = null) {
  await surface?.close?.(page);
  for (let i = 0; i < 3; i++) await page.keyboard.press('Escape');
  await page.evaluate(() => globalThis.vantrel.store.emit('settings-close', {}));
  for (const k of ['panel-inspector', 'panel-nodes', 'panel-arrange', 'panel-history']) {
    if ((await page.getAttribute(key(k), 'aria-pressed')) === 'true') await page.click(key(k));
  }
}

/**
 * What does not fit in `area` as it stands: a box that scrolls sideways, an element that spills
 * out of its parent or is cut by it (an ellipsis with the whole text in a title is a choice, not
 * a fault), a placeholder longer than its box, and two controls over one another. Sentences.
 */
export function layoutFaults(page, area) {
  return page.evaluate((area) => {
    const faults = [];
    const roots = [...document.querySelectorAll(area)].filter((el) => el.getClientRects().length);
    const name = (el) => {
      const k = el.getAttribute('data-chrome-key') || el.getAttribute('aria-label') || el.getAttribute('data-acp');
      const cls = typeof el.className === 'string' ? el.className.split(' ')[0] : '';
      const text = (el.textContent || el.placeholder || '').trim().slice(0, 30);
      return `${el.tagName.toLowerCase()}${cls ? `.${cls}` : ''}${k ? `[${k}]` : ''}${text ? ` "${text}"` : ''}`;
    };
    const shown = (el) => {
      if (!el.getClientRects().length) return false;
      const st = getComputedStyle(el);
      return (
        st.visibility !== 'hidden' && st.display !== 'none' && !el.closest('[hidden], .menu-surface, [role="tooltip"]')
      );
    };
    const canvas = document.createElement('canvas').getContext('2d');
    if (document.scrollingElement.scrollWidth > innerWidth + 1) faults.push('the page scrolls sideways');
    for (const root of roots) {
      const all = [root, ...root.querySelectorAll('*')].filter(shown);
      for (const el of all) {
        const st = getComputedStyle(el);
        const r = el.getBoundingClientRect();
        if (r.width === 0 || r.height === 0) continue;
        // A box that scrolls sideways, or cuts what it holds.
        const over = el.scrollWidth - el.clientWidth;
        if (over > 1 && !['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName)) {
          if (/(auto|scroll)/.test(st.overflowX)) faults.push(`${name(el)} scrolls sideways by ${over} px`);
          else if (/(hidden|clip)/.test(st.overflowX) && !(st.textOverflow === 'ellipsis' && el.title))
            faults.push(`${name(el)} cuts ${over} px of what it holds`);
        }
        // An element wider than the room its parent gives it.
        const parent = el.parentElement;
        if (el !== root && parent && st.position !== 'absolute' && st.position !== 'fixed') {
          const p = parent.getBoundingClientRect();
          const ps = getComputedStyle(parent);
          const inner = p.right - parseFloat(ps.borderRightWidth);
          if (r.right > inner + 1 && !/(auto|scroll)/.test(ps.overflowX))
            faults.push(`${name(el)} spills ${Math.round(r.right - inner)} px out of ${name(parent)}`);
        }
        // A sentence squeezed into a column a few words wide.
        const own = [...el.childNodes]
          .filter((n) => n.nodeType === 3)
          .map((n) => n.textContent)
          .join('')
          .trim();
        if (own.length > 40 && r.width < 160) faults.push(`${name(el)} is squeezed into ${Math.round(r.width)} px`);
        // A placeholder longer than its box.
        if ((el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') && el.placeholder && !el.value) {
          canvas.font = `${st.fontStyle} ${st.fontWeight} ${st.fontSize} ${st.fontFamily}`;
          const room = el.clientWidth - parseFloat(st.paddingLeft) - parseFloat(st.paddingRight);
          const widest = Math.max(...el.placeholder.split('\n').map((line) => canvas.measureText(line).width));
          if (el.tagName === 'INPUT' && widest > room + 1)
            faults.push(`${name(el)}: its placeholder is ${Math.round(widest)} px in ${Math.round(room)} px`);
        }
      }
      // Controls over one another.
      const controls = all.filter((el) =>
        el.matches('button, input, select, textarea, summary, a[href], [role="button"], .menu-trigger'),
      );
      for (let i = 0; i < controls.length; i += 1)
        for (let j = i + 1; j < controls.length; j += 1) {
          const [a, b] = [controls[i], controls[j]];
          if (a.contains(b) || b.contains(a)) continue;
          // The AI panel's offer to connect stands over its empty box on purpose.
          if ([a, b].some((c) => c.matches('.ai-unlock')) && [a, b].some((c) => c.matches('.ai-input'))) continue;
          const x = a.getBoundingClientRect();
          const y = b.getBoundingClientRect();
          const w = Math.min(x.right, y.right) - Math.max(x.left, y.left);
          const h = Math.min(x.bottom, y.bottom) - Math.max(x.top, y.top);
          if (w > 1 && h > 1) faults.push(`${name(a)} and ${name(b)} lie over one another`);
        }
    }
    return [...new Set(faults)];
  }, area);
}
