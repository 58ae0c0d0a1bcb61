// Menus in the real window (WebKitGTK under Xvfb), driven by the X server's own pointer and
// keys: a menu opened with a click, its submenu opened by key and a row picked with a click,
// then a long select box filtered by typing. The page reports what it shows to the shell log.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {
  X11_PROBE,
  appWindow,
  desktopEnv,
  freshBase,
  launch,
  pageReports,
  screenshot,
  sleep,
  startXvfb,
  stop,
  waitFor,
  waitForReport,
  x,
  originOf,
} from './desktop/harness.js';
import { menusPageDir } from './lib/menus_page.js';

let xvfb;
let dir;
before(async () => {
  xvfb = await startXvfb();
  dir = menusPageDir();
});
after(() => {
  xvfb.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});

// The window's top-left corner on the screen, where the page's (0, 0) is.
function origin(display, id) {
  const [ox, oy] = originOf(x(display, 'xwininfo', ['-id', id]));
  return { x: ox, y: oy };
}

test('in the real window: a menu with its submenu, a pick by pointer, a select box filtering', async () => {
  const base = freshBase();
  const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: dir }));
  try {
    const ready = await waitForReport(base, 'ready', 30000);
    const win = await waitFor(() => appWindow(xvfb.display), 10000, 'the main window');
    const at = origin(xvfb.display, win.id);
    const clickAt = (px, py) =>
      x(xvfb.display, X11_PROBE, ['click', String(Math.round(at.x + px)), String(Math.round(at.y + py)), '1']);
    const clickBox = (b) => clickAt(b.x + b.w / 2, b.y + b.h / 2);
    const key = (name) => x(xvfb.display, X11_PROBE, ['key', name]);
    // The newest surfaces report after `count` reports, once it matches `want`.
    const surfacesAfter = (count, want, what) =>
      waitFor(
        () => {
          const all = pageReports(base).filter((r) => r.name === 'surfaces');
          const last = all.length > count ? all.at(-1) : null;
          return last && want(last) ? last : null;
        },
        10000,
        what,
      );
    const reportsSoFar = () => pageReports(base).filter((r) => r.name === 'surfaces').length;

    x(xvfb.display, X11_PROBE, ['focus', win.id]);
    let seen = reportsSoFar();
    clickBox(ready.file);
    let state = await surfacesAfter(seen, (s) => s.list.length === 1, 'the file menu');
    assert.equal(state.list[0].n, 7);
    assert.ok(state.list[0].box[1] >= 40, 'below the top bar');

    seen = reportsSoFar();
    key('Down');
    key('Down');
    key('Right');
    state = await surfacesAfter(seen, (s) => s.list.length === 2 && s.list[1].a === 'markdown', 'the export submenu');
    assert.equal(state.list[0].a, 'export');
    assert.equal(state.list[1].d, 1);
    assert.ok(state.list[1].box[0] >= state.list[0].box[0] + state.list[0].box[2], 'to the right of the menu');
    key('Down');
    key('Down');
    state = await surfacesAfter(seen, (s) => s.list.length === 2 && s.list[1].a === 'csv', 'CSV active');
    await sleep(300);
    screenshot(xvfb.display, 'menus-desktop-flyout.png');

    const [cx, cy, cw, ch] = state.list[1].at;
    clickAt(cx + cw / 2, cy + ch / 2);
    await waitFor(() => pageReports(base).find((r) => r.name === 'pick'), 10000, 'the pick');
    assert.deepEqual(
      pageReports(base).filter((r) => r.name === 'pick'),
      [{ name: 'pick', id: 'csv', from: 'file' }],
    );
    await surfacesAfter(seen, (s) => s.list.length === 0, 'every level closed');

    // The menu's own button: a click opens it, the next click closes it rather than opening it again.
    seen = reportsSoFar();
    clickBox(ready.file);
    await surfacesAfter(seen, (s) => s.list.length === 1, 'the file menu again');
    seen = reportsSoFar();
    clickBox(ready.file);
    await surfacesAfter(seen, (s) => s.list.length === 0, 'the file menu closed by its button');
    await sleep(300);
    assert.equal(pageReports(base).filter((r) => r.name === 'menu-open' && r.from === 'file').length, 2);
    assert.equal(
      pageReports(base)
        .filter((r) => r.name === 'surfaces')
        .at(-1).list.length,
      0,
      'and it stayed closed',
    );

    seen = reportsSoFar();
    clickBox(ready.picker);
    state = await surfacesAfter(
      seen,
      (s) => s.list.length === 1 && s.list[0].n === 30 && s.focus === 'menu-search',
      'the select list with its filter',
    );
    for (const k of ['b', 'e', 'r']) key(k);
    state = await surfacesAfter(seen, (s) => s.list.length === 1 && s.list[0].n === 2, 'two rows left');
    await sleep(300);
    screenshot(xvfb.display, 'menus-desktop-select-filter.png');
    key('z');
    state = await surfacesAfter(
      seen,
      (s) => s.list.length === 1 && s.list[0].n === 1 && s.list[0].a === null,
      'the no-match row',
    );
    key('BackSpace');
    key('Down');
    key('Return');
    await waitFor(() => pageReports(base).find((r) => r.name === 'change'), 10000, 'the choice');
    assert.deepEqual(
      pageReports(base).filter((r) => r.name === 'change'),
      [{ name: 'change', select: 'picker', id: 'l16' }],
    );
    await surfacesAfter(
      seen,
      (s) => s.list.length === 0 && s.focus.includes('menu-trigger'),
      'the list closed, focus on its trigger',
    );
  } finally {
    stop(run);
  }
});
