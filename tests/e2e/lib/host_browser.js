// The set-up most browser tests share: one page host for the whole file, serving the app's own
// page or a test page laid over it (`page`, a folder of tests/e2e/pages, or a made `pageDir`),
// and one Chromium; the artifacts folder is made. `close()` stops both and removes the page.
import fs from 'node:fs';

import { ARTIFACTS } from './common.js';
import { startHost } from './page_host.js';
import { openBrowser } from './browser.js';
import { testPageDir } from './test_pages.js';

export async function openHostAndBrowser({ page, pageDir, env, args, browser: browserOptions } = {}) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const dir = pageDir ?? (page ? testPageDir(page) : null);
  const run = { dir, host: null, browser: null };
  run.close = async () => {
    await run.browser?.close();
    await run.host?.stop();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  };
  try {
    run.host = await startHost({ ...(dir ? { pageDir: dir } : {}), env, args });
    run.browser = await openBrowser(browserOptions);
  } catch (error) {
    await run.close();
    throw error;
  }
  return run;
}
