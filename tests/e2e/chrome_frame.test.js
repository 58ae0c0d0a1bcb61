// The frame in Chromium through the page test host: notices and their timing, the mode banner,
// the countdown and confirmations. Screenshots go to test-artifacts/.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openHostAndBrowser } from './lib/host_browser.js';
import { ARTIFACTS } from './lib/common.js';

const T = { timeout: 30000 };

describe('the frame in Chromium', () => {
  let run, browser, host;
  before(async () => {
    run = await openHostAndBrowser({ page: 'chrome' });
    ({ browser, host } = run);
  });
  after(async () => {
    await run?.close();
  });

  // A case on a clock of its own has a tab of its own, as the clock stays with its tab; the
  // others load the page in the file's one kept tab, handed over as a new tab would be.
  async function onPage(fn, { size = { width: 1360, height: 880 }, clock = false } = {}) {
    const page = clock ? await browser.newPage() : await browser.keptPage(host.url);
    try {
      await page.setViewportSize(size);
      if (clock) await page.clock.install({ time: 0 });
      await page.goto(host.url);
      await page.waitForFunction(() => window.chromeTest);
      // Time stands still between steps, so each step moves it by exactly what it says.
      if (clock) await page.clock.pauseAt(60000);
      return await fn(page);
    } finally {
      if (clock) await page.close();
    }
  }
  const shot = (page, name) => page.screenshot({ path: path.join(ARTIFACTS, name) });
  const notices = (page) =>
    page.evaluate(() => [...document.querySelectorAll('#noticeHost > *')].map((n) => [n.className, n.textContent]));
  const surfaceOpen = (page) => page.evaluate(() => window.chromeTest.layout.isOpen('notice'));

  describe('notices', () => {
    test(
      'two notices raised 1 s apart each vanish 4.2 s after their own start; the surface closes after the second',
      T,
      () =>
        onPage(
          async (page) => {
            await page.evaluate(() => window.chromeTest.chrome.notice('First', 'ok'));
            await page.clock.runFor(1000);
            await page.evaluate(() => window.chromeTest.chrome.notice('Second', 'bad'));
            assert.deepEqual(await notices(page), [
              ['notice notice-ok', 'First'],
              ['notice notice-bad', 'Second'],
            ]);
            assert.equal(await surfaceOpen(page), true);
            await page.clock.runFor(3000); // 4.0 s after the first: it starts to fade
            assert.deepEqual(await notices(page), [
              ['notice notice-ok leaving', 'First'],
              ['notice notice-bad', 'Second'],
            ]);
            await page.clock.runFor(199);
            assert.equal((await notices(page)).length, 2, 'still fading at 4.199 s');
            await page.clock.runFor(1);
            assert.deepEqual(await notices(page), [['notice notice-bad', 'Second']], 'gone at 4.2 s');
            assert.equal(await surfaceOpen(page), true);
            await page.clock.runFor(999);
            assert.equal((await notices(page)).length, 1);
            await page.clock.runFor(1);
            assert.deepEqual(await notices(page), []);
            assert.equal(await surfaceOpen(page), false, 'the surface closes once the stack is empty');
          },
          { clock: true },
        ),
    );

    test(
      'a bare string on the page bus shows with no kind; {text, kind} keeps its kind; an action runs once and removes the notice',
      T,
      () =>
        onPage(async (page) => {
          const got = await page.evaluate(() => {
            const { chrome } = window.chromeTest;
            const ran = [];
            const plain = chrome.notice('Plain');
            const bad = chrome.notice('Broke', 'bad');
            const blank = chrome.notice('No action', 'ok', { label: '   ', onAction: () => ran.push('blank') });
            const acted = chrome.notice('Undo it?', 'ok', { label: 'Undo', onAction: () => ran.push('undo') });
            acted.querySelector('[data-notice-action]').click();
            return {
              plain: [plain.className, plain.getAttribute('role')],
              bad: [bad.className, bad.getAttribute('role')],
              blank: [blank.className, blank.querySelector('button') === null],
              actedGone: !acted.isConnected,
              ran,
            };
          });
          assert.deepEqual(got, {
            plain: ['notice', 'status'],
            bad: ['notice notice-bad', 'alert'],
            blank: ['notice notice-ok', true],
            actedGone: true,
            ran: ['undo'],
          });
        }),
    );

    test(
      'mode banner: one at a time, its leave button removes it and calls back; the countdown line stays first',
      T,
      () =>
        onPage(async (page) => {
          await page.evaluate(() => {
            const { chrome } = window.chromeTest;
            window.left = [];
            chrome.notice('Before');
            chrome.modeBanner('Old mode', () => window.left.push('old'));
            chrome.modeBanner('Picking a parent — click a card', () => window.left.push('new'));
            chrome.snapshotCountdown(7.4);
            chrome.snapshotCountdown(1);
          });
          assert.deepEqual(await notices(page), [
            ['notice notice-countdown', 'Auto checkpoint in 1 second'],
            ['notice', 'Before'],
            ['notice notice-mode', 'Picking a parent — click a card×'],
          ]);
          await shot(page, 'chrome-notices.png');
          await page.click('[data-mode-exit]');
          assert.deepEqual(await page.evaluate(() => window.left), ['new']);
          await page.evaluate(() => window.chromeTest.chrome.snapshotCountdown(0.4));
          assert.deepEqual(await notices(page), [['notice', 'Before']]);
          const label = await page.evaluate(() =>
            document.querySelector('#noticeHost').getAttribute('data-chrome-role'),
          );
          assert.equal(label, 'notice');
        }),
    );
  });

  describe('confirmations', () => {
    test(
      'confirm resolves true on OK and false on Cancel; the defaults fill in; danger opens the destructive kind',
      T,
      () =>
        onPage(async (page) => {
          await page.evaluate(() => {
            window.answer = window.chromeTest.chrome.confirm({});
          });
          const shown = await page.evaluate(() => [
            document.querySelector('.modal-title').textContent,
            document.querySelector('.modal .btn-primary, .modal .btn-danger')?.textContent,
            document.querySelector('.modal').classList.contains('modal-danger'),
          ]);
          assert.deepEqual(shown, ['Are you sure?', 'OK', false]);
          await page.keyboard.press('Enter');
          assert.equal(await page.evaluate(() => window.answer), true);

          await page.evaluate(() => {
            window.answer = window.chromeTest.chrome.confirm({
              title: 'Delete it?',
              body: 'Gone for good.',
              danger: true,
              okLabel: 'Delete',
            });
          });
          assert.equal(
            await page.evaluate(() => document.querySelector('.modal').classList.contains('modal-danger')),
            true,
          );
          await page.keyboard.press('Escape');
          assert.equal(await page.evaluate(() => window.answer), false);
        }),
    );

    test('a second confirmation supersedes the first, which resolves false', T, () =>
      onPage(async (page) => {
        const got = await page.evaluate(async () => {
          const { chrome } = window.chromeTest;
          const first = chrome.confirm({ title: 'First?' });
          const second = chrome.confirm({ title: 'Second?' });
          const a = await first;
          document.querySelector('.modal .btn-primary').click();
          return [a, await second];
        });
        assert.deepEqual(got, [false, true]);
      }),
    );
  });

  describe('what other parts plug in', () => {
    test(
      "the radar, tray and grid panel are mounted and asked; zoom and fit go to the renderer; the tray's audit joins the self-check",
      T,
      () =>
        onPage(async (page) => {
          const calls = () => page.evaluate(() => window.chromeTest.calls.map((c) => JSON.stringify(c)));
          assert.deepEqual(await calls(), [JSON.stringify(['radar.restore', { w: 208, h: 132 }])]);
          const roles = await page.evaluate(() =>
            ['radar', 'grid', 'tray'].map((n) =>
              document.querySelector(`.stand-in-${n}`).getAttribute('data-chrome-role'),
            ),
          );
          assert.deepEqual(roles, ['radar', 'grid', null]);
          await page.mouse.move(680, 860);
          for (const key of ['zoom-in', 'zoom-out', 'fit', 'radar']) await page.click(`[data-chrome-key="${key}"]`);
          await page.click('[data-chrome-key="view-grid"]', { button: 'right' });
          await page.click('.bar-flyout [data-option-id="grid-settings"]');
          assert.deepEqual(
            (await calls()).slice(1),
            [['zoomBy', 1.2], ['zoomBy', 0.833], ['fit'], ['radar.toggle'], ['grid.open']].map((c) =>
              JSON.stringify(c),
            ),
          );
          assert.equal(await page.evaluate(() => window.chromeTest.layout.isOpen('grid')), true);
          const report = await page.evaluate(() => window.chromeTest.frame.exitGate());
          assert.deepEqual(report.failed, ['trayAudit'], JSON.stringify(report.hitTest.failures));
          assert.deepEqual(report.trayAudit.problems, ['a tray action is unreachable']);
        }),
    );

    test('turning straight routing on at the farthest level of detail says why it looks the same', T, () =>
      onPage(async (page) => {
        await page.click('[data-chrome-key="view-ortho-cables"]');
        const texts = await page.evaluate(() =>
          window.chromeTest.events.filter(([e]) => e === 'notice').map(([, p]) => p.text),
        );
        assert.deepEqual(texts, [
          'Straight routing needs to be zoomed in a little — this far out, a right angle and a curve are the same pixel. The setting is on.',
        ]);
        await page.click('[data-chrome-key="view-ortho-cables"]');
        assert.equal(
          await page.evaluate(() => window.chromeTest.events.filter(([e]) => e === 'notice').length),
          1,
          'turning it off says nothing',
        );
      }),
    );
  });
});
