// The frame services in the real window (WebKitGTK under Xvfb), driven by real X key events:
// shortcuts, a rebinding recorded from held keys, and every dialog kind, each kept as a picture.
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
  waitForReport,
  x,
  originOf,
} from './desktop/harness.js';
import { testPageDir } from './lib/test_pages.js';

const NOT_FULL = 'Use an https:// address, or a complete file path starting with a drive letter or a slash.';

describe('frame services in the window', () => {
  const xvfb = xvfbForCases();

  test('shortcuts, a recorded rebinding and every dialog kind under real keys', { timeout: 120000 }, async () => {
    const base = freshBase();
    const dir = testPageDir('frame');
    const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: dir }));
    const press = (chord) => x(xvfb.display, X11_PROBE, ['key', chord]);
    const reports = (name) => pageReports(base).filter((r) => r.name === name);
    const ran = () => reports('ran').map((r) => r.id);
    const nth = (name, n) => waitFor(() => reports(name)[n], 10000, `report ${n + 1} of "${name}"`);
    try {
      await waitForReport(base, 'ready', 30000);
      const win = await waitFor(() => appWindow(xvfb.display), 10000, 'the main window');
      const info = x(xvfb.display, 'xwininfo', ['-id', win.id]);
      const origin = originOf(info);
      const click = (px, py) =>
        x(xvfb.display, X11_PROBE, ['click', String(origin[0] + px), String(origin[1] + py), '1']);
      x(xvfb.display, X11_PROBE, ['focus', win.id]);
      await sleep(300);
      click(200, 100); // the board

      // No key of Xvfb's keymap makes WebKitGTK report Meta; Meta+Z is pressed in Chromium instead.
      for (const chord of ['Control_L+z', 'Control_L+Shift_L+z', 'Control_L+y']) press(chord);
      await waitFor(() => ran().length >= 3, 10000, 'three commands');
      assert.deepEqual(ran(), ['undo', 'redo', 'redo']);

      press('Control_L+comma');
      await waitFor(() => ran().length >= 4, 5000, 'the settings command');
      for (const chord of ['Control_L+z', '0', 'Delete']) press(chord);
      await sleep(600);
      assert.deepEqual(ran().slice(3), ['view.settings'], 'no board shortcut while settings show');
      click(60, 60); // closes the settings stand-in
      await waitForReport(base, 'settings-closed', 5000);
      click(200, 100);
      press('0');
      await nth('ran', 4);
      assert.equal(ran()[4], 'fit');

      press('F7');
      await waitForReport(base, 'recording', 5000);
      press('Control_L+Shift_L+k');
      const recorded = await waitForReport(base, 'recorded', 5000);
      assert.equal(recorded.keys, 'Ctrl+Shift+K');
      assert.equal(JSON.parse(recorded.stored)['view.radar'], 'Ctrl+Shift+K');
      press('Control_L+Shift_L+k');
      await waitFor(() => ran().includes('view.radar'), 5000, 'the rebound command');

      // Each dialog kind in turn: a picture, then the keys a user would press.
      const steps = [
        ['message', ['Return'], { ok: true, cancelled: false, value: true }],
        ['confirm', ['Escape'], { ok: false, cancelled: true, reason: 'escape', value: null }],
        ['destructive', ['Tab', 'Return'], { ok: false, cancelled: true, reason: 'button', value: null }],
        ['text', ['a', 'b', 'c', 'Return'], { ok: true, cancelled: false, value: 'abc' }],
        [
          'path',
          ['n', 'o', 't', 'e', 's', 'Return', 'Escape'],
          { ok: false, cancelled: true, reason: 'escape', value: null },
        ],
        ['choice', ['Down', 'Return'], { ok: true, cancelled: false, value: 'right' }],
        [
          'form',
          ['x', 'Tab', 'Return', 'y', 'Tab', 'Tab', 'Return'],
          { ok: true, cancelled: false, value: { title: 'x', notes: '\ny', colour: '#3366cc' } },
        ],
        ['progress', ['Escape'], { ok: false, cancelled: true, reason: 'harness', value: null }],
      ];
      press('F6');
      for (const [i, [kind, keys, want]] of steps.entries()) {
        const open = await nth('dialog-open', i);
        assert.equal(open.kind, kind);
        await sleep(250);
        screenshot(xvfb.display, `desktop-dialog-${kind}.png`);
        for (const k of keys) {
          press(k);
          if (kind === 'path' && k === 'Return') {
            const refused = await waitForReport(base, 'dialog-error', 5000);
            assert.equal(refused.text, NOT_FULL);
            await sleep(200);
            screenshot(xvfb.display, 'desktop-dialog-path-refused.png');
          }
        }
        const { result } = await nth('dialog-result', i);
        assert.deepEqual(result, want, kind);
      }
      await waitForReport(base, 'dialogs-done', 10000);
      assert.deepEqual(
        ran().filter((id) => id === 'selectNone' || id === 'addSibling' || id === 'addChild'),
        [],
        'dialog keys never reached the board',
      );
    } finally {
      stop(run);
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
