// The Settings voice blocks in the real window (WebKitGTK under Xvfb), driven through XTest:
// Settings from the top bar lists the dictation languages read from the native side, typed keys
// search them, and the quiet gap typed as 0.04 is cleaned to 0.5; with no network, a language's
// download and the reply voices' install each end on a sentence that stays; the pages are kept as
// pictures.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {
  xvfbForCases,
  X11_PROBE,
  appWindow,
  desktopEnv,
  freshBase,
  launch,
  pageReports,
  screenshot,
  sleep,
  stop,
  waitFor,
  x,
  originOf,
} from './desktop/harness.js';
import { testPageDir } from './lib/test_pages.js';

describe('voice settings in the window', () => {
  const xvfb = xvfbForCases();

  test('languages listed and searched, the quiet gap cleaned', { timeout: 120000 }, async () => {
    const base = freshBase();
    const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: testPageDir('voice-window') }));
    const last = () =>
      pageReports(base)
        .filter((r) => r.name === 'voice')
        .at(-1);
    const until = (ok, what) => waitFor(() => (last() && ok(last()) ? last() : null), 15000, what);
    try {
      const first = await until((r) => r.settings, 'the top bar');
      const win = await waitFor(() => appWindow(xvfb.display), 10000, 'the main window');
      const info = x(xvfb.display, 'xwininfo', ['-id', win.id]);
      const [ox, oy] = originOf(info);
      x(xvfb.display, X11_PROBE, ['focus', win.id]);
      await sleep(400);
      // The wheel over the settings pages until the control `key` is in view and at rest (the
      // wheel scrolls smoothly, and the page reports each step).
      const scrollTo = async (key, pages) => {
        const before = last()[key]?.y ?? null;
        x(xvfb.display, X11_PROBE, ['wheel', String(ox + pages.x), String(oy + pages.y), '-15', '30']);
        // (A page too short to scroll stays where it is.)
        await waitFor(() => (last()[key]?.y ?? null) !== before, 3000, 'the page to scroll').catch(() => {});
        await waitFor(
          async () => {
            const a = last()[key];
            await sleep(600);
            const b = last()[key];
            return a && b && a.y === b.y;
          },
          10000,
          `${key} at rest`,
        );
      };
      const click = async (p) => {
        x(xvfb.display, X11_PROBE, ['move', String(ox + p.x), String(oy + p.y)]);
        await sleep(150);
        x(xvfb.display, X11_PROBE, ['click', String(ox + p.x), String(oy + p.y), '1']);
      };

      await click(first.settings);
      const listed = await until((r) => r.pages && r.rows.split(',').length === 7, 'the seven dictation languages');
      // The languages sit at the foot of the General page: the wheel brings them up.
      await scrollTo('search', listed.pages);
      const open = last();
      assert.match(open.mic, /^System default/, 'no microphone chosen: the system default');
      await click(open.search);
      await until((r) => r.focused === 'language-search', 'the search field focused');
      for (const k of ['f', 'r']) x(xvfb.display, X11_PROBE, ['key', k]);
      const found = await until((r) => r.query === 'fr', 'the typed query');
      assert.equal(found.rows, 'fr');
      await sleep(300);
      screenshot(xvfb.display, 'voice-settings-window-general.png');

      await click(found.assistant);
      const shown = await until((r) => r.pages && r.search === null, 'the Assistant page');
      await scrollTo('gap', shown.pages);
      const assistant = last();
      await click(assistant.gap);
      await until((r) => r.focused === 'settings-quiet-gap', 'the gap focused');
      x(xvfb.display, X11_PROBE, ['key', 'Control_L+a']);
      for (const k of ['0', 'period', '0', '4', 'Return']) x(xvfb.display, X11_PROBE, ['key', k]);
      const cleaned = await until((r) => r.gapValue === '0.5', 'the gap cleaned to 0.5');
      assert.equal(cleaned.gapValue, '0.5');
      await sleep(300);
      screenshot(xvfb.display, 'voice-settings-window-assistant.png');
    } finally {
      await stop(run);
    }
  });

  // The app in the window with the download hosts unreachable, its voice page reporting what it
  // shows; clicks land through real input at a reported point.
  const offlineVoiceWindow = () => {
    const base = freshBase();
    const table = `${base}/no-network.json`;
    fs.writeFileSync(table, JSON.stringify({ resolve: { 'huggingface.co': [[]], 'github.com': [[]] } }));
    const run = launch(
      desktopEnv(xvfb.display, base, {
        VANTREL_TEST_PAGE_DIR: testPageDir('voice-window'),
        VANTREL_TEST_DOWNLOADS: table,
      }),
    );
    const last = () =>
      pageReports(base)
        .filter((r) => r.name === 'voice')
        .at(-1);
    const until = (ok, what, ms = 15000) => waitFor(() => (last() && ok(last()) ? last() : null), ms, what);
    let at = null;
    const origin = async () => {
      if (at) return at;
      const win = await waitFor(() => appWindow(xvfb.display), 10000, 'the main window');
      at = originOf(x(xvfb.display, 'xwininfo', ['-id', win.id]));
      x(xvfb.display, X11_PROBE, ['focus', win.id]);
      await sleep(400);
      return at;
    };
    const click = async (p) => {
      const [ox, oy] = await origin();
      x(xvfb.display, X11_PROBE, ['move', String(ox + p.x), String(oy + p.y)]);
      await sleep(150);
      x(xvfb.display, X11_PROBE, ['click', String(ox + p.x), String(oy + p.y), '1']);
    };
    return { run, last, until, origin, click };
  };

  // With no network a language's download ends on a sentence a user can act on, which stays on
  // its row; no code reaches the screen.
  test('failed downloads stay on their rows with a sentence', { timeout: 180000 }, async () => {
    const { run, last, until, origin, click } = offlineVoiceWindow();
    try {
      const first = await until((r) => r.settings, 'the top bar');
      const [ox, oy] = await origin();
      await click(first.settings);
      const listed = await until((r) => r.pages && r.rows.split(',').length === 7, 'the seven dictation languages');
      x(xvfb.display, X11_PROBE, ['wheel', String(ox + listed.pages.x), String(oy + listed.pages.y), '-15', '30']);
      const fr = await until((r) => r.frInstall, 'French in view');
      await sleep(600);
      await click(last().frInstall ?? fr.frInstall);
      const failed = await until((r) => r.frState === 'error', 'the French download to fail', 30000);
      assert.match(failed.frProblem, /^The last download failed: The dictation model download/);
      await sleep(400);
      screenshot(xvfb.display, 'voice-settings-window-language-failed.png');
    } finally {
      await stop(run);
    }
  });

  // With no network the reply voices' install ends on a sentence naming the network and what to
  // do, and the card stays on it (never back to "not installed", never a code) until the user acts.
  test('a failed voice package install stays on its card with a sentence', { timeout: 180000 }, async () => {
    const { run, last, until, origin, click } = offlineVoiceWindow();
    try {
      const first = await until((r) => r.settings, 'the top bar');
      await origin();
      await click(first.settings);
      const opened = await until((r) => r.aivoice, 'the AI voice section in the list');
      await click(opened.aivoice);
      const card = await until((r) => r.install && r.pkgState === 'missing', 'the voice package card, not installed');
      assert.match(card.pkgReason, /^Not installed, so replies stay silent/);
      await click(card.install);
      const failed = await until((r) => r.pkgState === 'error', 'the install to fail', 60000);
      assert.doesNotMatch(failed.pkgReason, /[a-z]+_[a-z_]+/, 'no code on the card');
      assert.match(failed.pkgReason, /network|connection|reach/i, 'the reason names the network');
      // It stays on its failure while the user does nothing.
      await sleep(3000);
      assert.equal(last().pkgState, 'error');
      assert.equal(last().pkgReason, failed.pkgReason);
      screenshot(xvfb.display, 'voice-settings-window-package-failed.png');
    } finally {
      await stop(run);
    }
  });
});
