// Debian's Chromium, driven by playwright-core: headless, no sandbox, no GPU, no background
// traffic, and a fresh profile for every browser.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { waitFor } from './common.js';

export const CHROMIUM = '/usr/bin/chromium';
export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
];

// The address on an origin where the kept tab waits between pages: the host answers "not found".
const PARKED = 'no-page-here';
const PARKED_LINE = new RegExp(`/(${PARKED}|favicon\\.ico)$`);

// A browser with one fresh profile; `close()` ends it and removes the profile. A device scale
// above 1 draws every CSS pixel as that many screen pixels (pictures of a panel at 2x).
export async function openBrowser({ deviceScaleFactor } = {}) {
  let kept = null;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    chromiumSandbox: false,
    args: CHROMIUM_FLAGS,
    ...(deviceScaleFactor ? { deviceScaleFactor } : {}),
  });
  return {
    context,
    async newPage() {
      const page = await context.newPage();
      page.consoleLines = [];
      // The kept tab's stop between pages (see keptPage), and the icon the browser asks for
      // there, are no page's lines.
      page.on('console', (m) => {
        if (!PARKED_LINE.test(m.location().url ?? '')) page.consoleLines.push(`${m.type()}: ${m.text()}`);
      });
      return page;
    },
    // One tab kept for the browser's life, handed to each case in turn as a new tab would be:
    // its routes and error listeners gone and nothing in the window's session storage (writes a
    // leaving page hands over, a board asked for the next start), once the last page has left.
    // The next page of `url`'s origin then boots in the same renderer, which keeps the page's
    // modules loaded and compiled: a boot costs a third of a new tab's CPU. The tab is handed
    // over on a page of that origin that is not the app, so a case may set the origin's storage
    // before its page loads.
    async keptPage(url) {
      if (!kept || kept.isClosed()) kept = await this.newPage();
      // A page of the origin that is not the app (the host answers "not found"): the last page
      // has left, under the routes its case set, once it shows, and the origin's session
      // storage is reachable to clear.
      await kept.goto(new URL(PARKED, url).href);
      await kept.unrouteAll({ behavior: 'ignoreErrors' });
      kept.removeAllListeners('pageerror');
      kept.consoleLines.length = 0;
      await kept.evaluate(() => sessionStorage.clear());
      return kept;
    },
    // Forgets what pages of `url`'s origin stored (local storage, databases, cookies), as a
    // host new on an origin it had before would find it; the compiled code stays.
    async forgetOrigin(page, url) {
      const cdp = await context.newCDPSession(page);
      try {
        await cdp.send('Storage.clearDataForOrigin', {
          origin: new URL(url).origin,
          storageTypes: 'cookies,local_storage,indexeddb,websql,file_systems,service_workers,cache_storage',
        });
      } finally {
        await cdp.detach().catch(() => {});
      }
    },
    async close() {
      await context.close().catch(() => {});
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Waits until nothing the page set moving is still moving (the tray sliding in over the dock
// when the boot selects a card, a fading dock): a frame is judged as it stands, not mid-slide.
// Endless animations never stand still and are not waited for.
export function settled(page, ms = 5000) {
  return waitFor(
    () =>
      page.evaluate(async () => {
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const moving = document
          .getAnimations()
          .filter((a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity);
        await Promise.all(moving.map((a) => a.finished.catch(() => {})));
        return moving.length === 0;
      }),
    ms,
    'the page at rest',
  );
}
