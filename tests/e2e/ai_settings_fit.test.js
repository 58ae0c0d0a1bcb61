// Every AI surface fits and reads, on the real page in Chromium through the page host: the
// Assistant settings with each program chosen (Claude Code, Codex, Cursor, an ACP agent with its
// saved connections), the Invited AI settings, and the AI panel on each of its tabs, at 1280 x 800
// and 960 x 640 in all three themes. Nothing scrolls sideways, spills out of its box or is cut
// by it, no placeholder is longer than its box, no two controls lie over one another, nothing of
// the frame lies over the panel, and the accessibility engine finds no fault under its whole
// standard rule set. Pictures of each go to test-artifacts/.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { settled } from './lib/browser.js';
import { openBoard } from './lib/picker.js';
import { waitFor } from './lib/page_host.js';
import {
  SURFACES,
  THEMES,
  axeViolations,
  closeSurfaces,
  coveredPanels,
  key,
  layoutFaults,
  pickFirstCard,
  pickTheme,
} from './lib/surfaces.js';
import { openHostAndBrowser } from './lib/host_browser.js';
import { ARTIFACTS } from './lib/common.js';

const SIZES = [
  { width: 1280, height: 800 },
  { width: 960, height: 640 },
];

async function openSettings(page, section) {
  await page.click(key('menu-settings'));
  await page.waitForSelector('.settings-panel:not([hidden])');
  await page.click(key(`settings-section:${section}`));
}

// The Assistant page with a program chosen as a user chooses it.
const assistantWith = (program) => ({
  name: `assistant-${program.toLowerCase().replace(/\W+/g, '-')}`,
  area: '.settings-panel',
  open: async (page) => {
    await openSettings(page, 'assistant');
    await page.click('.seat-row[data-field="provider"] .menu-trigger');
    await page.click(`.menu-surface:not([hidden]) .menu-option:has-text("${program}")`);
    if (program === 'ACP agent') await page.waitForSelector('[data-block="acp"]', { state: 'visible' });
  },
});

const AI_SURFACES = [
  ...['Claude Code', 'Codex', 'Cursor', 'ACP agent'].map(assistantWith),
  { name: 'invited-ai', area: '.settings-panel', open: (page) => openSettings(page, 'desktopai') },
  ...SURFACES.filter((s) => s.name.startsWith('ai-panel-')),
];

describe('the AI surfaces fit and read', () => {
  let run;
  before(async () => {
    run = await openHostAndBrowser();
  });
  after(async () => {
    await run?.close();
  });

  for (const size of SIZES)
    test(`${size.width} x ${size.height}, every theme`, { timeout: 600000 }, async () => {
      const page = await run.browser.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      await page.setViewportSize(size);
      await openBoard(page, run.host.url);
      await waitFor(() => page.evaluate(() => Boolean(globalThis.vantrel?.chrome)), 15000, 'the frame');
      // A saved ACP connection, so its list shows too.
      await page.evaluate(() =>
        localStorage.setItem(
          'rororedadi.ai.seat.acp.connections',
          JSON.stringify([{ id: 'my-agent', name: 'My agent', command: 'opencode', args: 'acp' }]),
        ),
      );
      const faults = [];
      try {
        for (const theme of THEMES) {
          await pickTheme(page, theme);
          for (const surface of AI_SURFACES) {
            if (surface.card) await pickFirstCard(page);
            await surface.open(page);
            await settled(page);
            const at = `${size.width}x${size.height} ${theme} ${surface.name}`;
            for (const f of await layoutFaults(page, surface.area)) faults.push(`${at}: ${f}`);
            for (const v of await axeViolations(page, surface.area, { full: true }))
              faults.push(`${at}: ${v.rule} ${v.target} — ${v.message}`);
            for (const pair of await coveredPanels(page)) faults.push(`${at}: ${pair} overlap`);
            await page.screenshot({
              path: path.join(ARTIFACTS, `ai-fit-${theme}-${size.width}x${size.height}-${surface.name}.png`),
            });
            await closeSurfaces(page, surface);
          }
        }
      } finally {
        await page.close();
      }
      assert.deepEqual(faults, []);
      assert.deepEqual(errors, []);
    });
});
