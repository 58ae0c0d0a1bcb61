// Page modules that need no native side, in Chromium against a fake bridge: the calls they
// make are recorded by the test server instead of reaching native commands.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openBrowser } from './lib/browser.js';
import { startFakeNative } from './lib/fake_native.js';
import { sleep, waitFor } from './lib/page_host.js';

const PAGES = path.join(path.dirname(fileURLToPath(import.meta.url)), 'pages');

describe('page modules in Chromium with a fake bridge', () => {
  let browser;
  before(async () => {
    browser = await openBrowser();
  });
  after(() => browser.close());

  test('the boot beats first, then every 2 s, and its last beat says "leaving"', async () => {
    const native = await startFakeNative();
    const page = await browser.newPage();
    try {
      await page.goto(native.url);
      await waitFor(() => native.problems('beat').length >= 4, 10000, 'four beats');
      assert.equal(native.calls[0].name, 'log_page_problem');
      assert.deepEqual(native.calls[0].args, { kind: 'beat', detail: 'seq=1 state=visible' });
      const beats = native.problems('beat');
      assert.deepEqual(
        beats.slice(0, 3).map((c) => c.args.detail),
        ['seq=1 state=visible', 'seq=2 state=visible', 'seq=3 state=visible'],
      );
      // Over three intervals: the timer keeps its own schedule, so a beat a busy page sent late
      // lengthens one interval and shortens the next.
      const spacing = (beats[3].at - beats[0].at) / 3;
      assert.ok(spacing > 1700 && spacing < 2500, `beats ${spacing} ms apart on average`);

      await page.goto('about:blank');
      const last = await waitFor(
        () => {
          const b = native.problems('beat').at(-1);
          return b.args.detail.endsWith('state=leaving') && b;
        },
        5000,
        'the leaving beat',
      );
      const count = native.problems('beat').length;
      assert.equal(last.args.detail, `seq=${count} state=leaving`);
      await sleep(2500);
      assert.equal(native.problems('beat').length, count, 'no beat after leaving');
      assert.deepEqual(
        native.problems().filter((c) => c.args.kind !== 'beat'),
        [],
        page.consoleLines.join('\n'),
      );
    } finally {
      await page.close();
      await native.close();
    }
  });

  test('uncaught errors carry their stack and place; rejections their reason', async () => {
    const native = await startFakeNative({ testPages: PAGES });
    const page = await browser.newPage();
    try {
      await page.goto(new URL('__test/crash/index.html', native.url).href);
      await waitFor(() => native.problems('error').length && native.problems('rejection').length, 5000, 'both reports');
      const [error] = native.problems('error');
      const script = new URL('__test/crash/main.js', native.url).href.replace(/[.?]/g, '\\$&');
      assert.match(
        error.args.detail,
        new RegExp(
          `^TypeError: Cannot read properties of null \\(reading 'open'\\) \\| at failInTimer \\(${script}:7:11\\) \\(${script}:7\\)$`,
        ),
      );
      const [rejection] = native.problems('rejection');
      assert.match(rejection.args.detail, new RegExp(`^Error: the disk went away \\| at ${script}:9:16$`));
    } finally {
      await page.close();
      await native.close();
    }
  });
});
