// The editor in the real window (WebKitGTK under Xvfb), driven through XTest as a user drives it:
// a card's corner dragged 90 px; "Add child of Type ▸ Image ▸ Add local image…" answered by the
// scripted open dialog; a picture and a file copied in the file manager pasted with Ctrl+V; a
// file dragged from a file manager's window and dropped on the card; an empty due date that
// shows empty; then a restart that brings the size and the pictures back.
// A second run clicks through the quick intro and finds nothing to undo after it.
import { describe, test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  xvfbForCases,
  focusedWindow,
  FAKE_DRAG_SOURCE,
  desktopEnv,
  ended,
  freshBase,
  launch,
  pageReports,
  screenshot,
  sleep,
  stop,
  waitFor,
  x,
  ARTIFACTS,
} from './desktop/harness.js';
import { testPageDir } from './lib/test_pages.js';
import { pngOf } from './lib/media_files.js';

// How far the pixels of a screen region spread: 0 for one flat colour.
function spread(file, box) {
  const out = execFileSync(
    'convert',
    [
      file,
      '-crop',
      `${box.w}x${box.h}+${box.x}+${box.y}`,
      '+repage',
      '-colorspace',
      'gray',
      '-format',
      '%[fx:standard_deviation]',
      'info:',
    ],
    { encoding: 'utf8' },
  );
  return Number.parseFloat(out);
}

describe('the editor in the window', () => {
  const xvfb = xvfbForCases();

  // The window's origin, a clicker and the app's reports for one run.
  async function windowOf(base) {
    const win = await focusedWindow(xvfb.display);
    const [ox, oy] = win.origin;
    const reports = (name) => pageReports(base).filter((r) => r.name === name);
    const after = (name, count, want = () => true, ms = 15000) =>
      waitFor(() => reports(name).slice(count).find(want), ms, `the report "${name}"`);
    return {
      ox,
      oy,
      reports,
      after,
      click: win.click,
      key: win.key,
      async drag(from, to, steps = 10, linger = 0) {
        win.press(from);
        for (let i = 1; i <= steps; i++) {
          win.move({ x: from.x + ((to.x - from.x) * i) / steps, y: from.y + ((to.y - from.y) * i) / steps });
          await sleep(30);
        }
        if (linger > 0) {
          await sleep(linger);
          win.move({ x: to.x + 1, y: to.y });
          await sleep(linger);
        }
        win.release();
      },
    };
  }
  const centre = (b) => ({ x: b.x + b.w / 2, y: b.y + b.h / 2 });
  const pointOf = (menu, label) => ({ x: menu.at[label][0], y: menu.at[label][1] });

  test(
    'resize, a picture from the card menu, pastes, an empty due date; all still there after a restart',
    { timeout: 240000 },
    async () => {
      const base = freshBase();
      const dir = testPageDir('editor-window');
      const chosen = path.join(base, 'chosen.png');
      fs.writeFileSync(
        chosen,
        pngOf(120, 80, (px, py) => [px * 2, 200, py * 3]),
      );
      const copied = path.join(base, 'copied.png');
      fs.writeFileSync(
        copied,
        pngOf(90, 60, (px) => [200, px * 2, 40]),
      );
      const dialogs = path.join(base, 'dialogs.json');
      fs.writeFileSync(dialogs, JSON.stringify([chosen]));
      const env = desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: dir, VANTREL_TEST_DIALOGS: dialogs });
      const clipboard = [];
      // Puts a file on the clipboard as `type`, and waits until the clipboard offers it.
      const toClipboard = async (type, file) => {
        const xenv = { ...process.env, DISPLAY: xvfb.display };
        clipboard.push(
          spawn('xclip', ['-selection', 'clipboard', '-t', type, '-i', file], { env: xenv, stdio: 'ignore' }),
        );
        const offered = () => {
          try {
            const targets = execFileSync('xclip', ['-selection', 'clipboard', '-t', 'TARGETS', '-o'], {
              env: xenv,
              encoding: 'utf8',
              timeout: 3000,
            });
            return targets.split('\n').includes(type);
          } catch {
            return false;
          }
        };
        await waitFor(offered, 15000, `${type} on the clipboard`);
      };
      let run = launch(env);
      try {
        const ready = await waitFor(() => pageReportsOf(base, 'ready')[0], 40000, 'the test page');
        assert.equal(ready.restored, false);
        const w = await windowOf(base);
        await sleep(400);

        // The south-east grip dragged 90 px to the right: the card is drawn 90 px wider.
        w.click(centre(ready.root));
        await sleep(500);
        const corner = { x: ready.root.x + ready.root.w, y: ready.root.y + ready.root.h };
        let seen = w.reports('change').length;
        await w.drag(corner, { x: corner.x + 90, y: corner.y });
        const scaled = await w.after('change', seen, (c) => c.label === 'scale node');
        assert.ok(Math.abs(scaled.root.w - (ready.root.w + 90)) <= 1, `${ready.root.w} + 90 → ${scaled.root.w}`);
        await sleep(300);
        screenshot(xvfb.display, 'desktop-editor-resized.png');

        // The due date of a card that has none shows nothing.
        w.click(centre(ready.inspector));
        const due = await waitFor(() => w.reports('due').at(-1), 10000, 'the inspector');
        assert.equal(due.value, '');
        const shot = screenshot(xvfb.display, 'desktop-editor-due-empty.png');
        const field = {
          x: w.ox + due.box.x + 6,
          y: w.oy + due.box.y + 6,
          w: Math.min(120, due.box.w - 40),
          h: due.box.h - 12,
        };
        assert.ok(spread(shot, field) < 0.01, 'the empty due field draws no date');
        // Its calendar, opened from the button beside the label, leaves the field empty too
        // until a day is picked.
        w.click(centre(due.calendar));
        await sleep(1000);
        const open = screenshot(xvfb.display, 'desktop-editor-due-calendar.png');
        assert.ok(spread(open, field) < 0.01, 'the open calendar puts no date in the field');

        // Right-click the card: "Add child of Type" carries the media rows; "Add local image…"
        // opens the scripted dialog, and the picture shows on its new card.
        w.key('Escape');
        await sleep(300);
        const before = w.reports('menu').length;
        w.click(centre(scaled.root), '3');
        let menu = await w.after('menu', before, (m) => m.depth === 1 && m.at['Add child of Type']);
        w.click(pointOf(menu, 'Add child of Type'));
        menu = await w.after('menu', before, (m) => m.depth === 2);
        assert.equal(menu.rows, 'Concept|Comment|Image|Video|PDF…|Voice note');
        w.click(pointOf(menu, 'Image'));
        menu = await w.after('menu', before, (m) => m.depth === 3);
        assert.equal(menu.rows, 'Add local image…|Add image via URL…');
        await sleep(300);
        screenshot(xvfb.display, 'desktop-editor-media-rows.png');
        w.click(pointOf(menu, 'Add local image…'));
        const first = await w.after('pictures', 0, (p) => p.list.length === 1, 20000);
        assert.deepEqual([first.list[0].w, first.list[0].h, first.list[0].parent], [120, 80, ready.id]);

        // Ctrl+V with the card selected: a picture on the clipboard, then a file copied in the
        // file manager; each becomes a picture card under it, clear of the others.
        const selectRoot = async () => {
          const count = w.reports('selected').length;
          await sleep(600);
          const box = w.reports('root').at(-1).box;
          w.click({ x: box.x + 20, y: box.y + box.h / 2 });
          await w.after('selected', count, (r) => r.ids.join() === ready.id, 10000);
          await sleep(500);
        };
        await selectRoot();
        await toClipboard('image/png', copied);
        w.key('Control_L+v');
        await w.after('pictures', 0, (p) => p.list.length === 2, 20000);
        const uris = path.join(base, 'uris.txt');
        fs.writeFileSync(uris, `file://${copied}\r\n`);
        await toClipboard('text/uri-list', uris);
        await selectRoot();
        w.key('Control_L+v');
        const three = await w.after('pictures', 0, (p) => p.list.length === 3, 20000);
        assert.ok(
          three.list.every((p) => p.parent === ready.id),
          `every pasted picture hangs from the selected card: ${JSON.stringify(three.list)} ${ready.id}`,
        );
        assert.deepEqual(
          three.list.slice(1).map((p) => [p.w, p.h]),
          [
            [90, 60],
            [90, 60],
          ],
        );
        // On the board (place and drawn size), the card and its three pictures are clear of each other.
        const boxes = [three.root, ...three.list.map((p) => p.at)];
        assert.ok(boxes.every(Boolean), 'every card is drawn');
        for (let i = 0; i < boxes.length; i++) {
          for (let j = i + 1; j < boxes.length; j++) {
            const [[ax, ay, aw, ah], [bx, by, bw, bh]] = [boxes[i], boxes[j]];
            assert.ok(
              !(ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah),
              `cards ${i} and ${j} overlap: ${JSON.stringify(boxes)}`,
            );
          }
        }
        await sleep(400);
        screenshot(xvfb.display, 'desktop-editor-pictures.png');

        // A picture dragged from a file manager's window and dropped on the card (the X drag and
        // drop protocol hands the page a file:// address) becomes a fourth picture under it.
        const source = spawn(FAKE_DRAG_SOURCE, ['1420', '880', chosen], {
          env: { ...process.env, DISPLAY: xvfb.display },
          stdio: ['pipe', 'pipe', 'inherit'],
        });
        clipboard.push(source);
        let said = '';
        source.stdout.on('data', (d) => {
          said += d;
        });
        await waitFor(() => said.includes('ready'), 10000, "the file manager's window");
        await sleep(300);
        const target = w.reports('root').at(-1).box;
        const from = { x: 1500 - w.ox, y: 940 - w.oy };
        // The engine answers whether it takes the drop a moment after the pointer arrives, as a
        // person's hand lingers before letting go.
        await w.drag(from, { x: target.x + 20, y: target.y + target.h / 2 }, 20, 600);
        await waitFor(() => said.includes('sent'), 10000, 'the dropped list taken');
        const four = await w.after('pictures', 0, (p) => p.list.length === 4, 20000);
        assert.ok(
          four.list.every((p) => p.parent === ready.id),
          `the dropped picture hangs from the card: ${JSON.stringify(four.list)}`,
        );
        assert.deepEqual(
          four.list.map((p) => [p.w, p.h]).sort(),
          [
            [120, 80],
            [120, 80],
            [90, 60],
            [90, 60],
          ].sort(),
        );
        await sleep(400);
        screenshot(xvfb.display, 'desktop-editor-dropped.png');

        // Saved, then a restart: the size and the three pictures come back.
        const saves = w.reports('saved').length;
        await w.after('saved', saves - 1, () => true, 10000);
        await sleep(600);
        run.proc.kill('SIGTERM');
        assert.equal((await ended(run, 15000)).code, 0, run.stderr);
        for (const c of clipboard) c.kill();

        run = launch(env);
        const again = await waitFor(() => pageReportsOf(base, 'ready')[1], 40000, 'the second start');
        assert.equal(again.restored, true);
        assert.ok(
          Math.abs(again.root.w - scaled.root.w) <= 1 && Math.abs(again.root.h - scaled.root.h) <= 1,
          `the size after the restart: ${JSON.stringify([again.root, scaled.root])}`,
        );
        const back = await waitFor(
          () =>
            pageReportsOf(base, 'pictures')
              .filter((p) => p.list.length === 4)
              .at(-1) &&
            pageReports(base)
              .slice(pageReports(base).indexOf(again))
              .find((r) => r.name === 'pictures' && r.list.length === 4),
          20000,
          'the pictures after the restart',
        );
        assert.deepEqual(
          back.list.map((p) => [p.w, p.h]).sort(),
          [
            [120, 80],
            [120, 80],
            [90, 60],
            [90, 60],
          ].sort(),
        );
        await sleep(400);
        screenshot(xvfb.display, 'desktop-editor-after-restart.png');
      } finally {
        for (const c of clipboard) c.kill();
        stop(run);
        fs.rmSync(dir, { recursive: true, force: true });
      }
    },
  );

  test('the quick intro clicked through in the window leaves nothing to undo', { timeout: 180000 }, async () => {
    const base = freshBase();
    const dir = testPageDir('editor-window');
    fs.writeFileSync(path.join(dir, 'e2e-mode.json'), JSON.stringify({ intro: true }));
    const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: dir }));
    try {
      await waitFor(() => pageReportsOf(base, 'ready')[0], 40000, 'the test page');
      const w = await windowOf(base);
      await w.after('intro', 0, (r) => r.at === 'welcome', 10000);
      for (let i = 1; i < 20; i++) {
        await sleep(2200);
        const count = w.reports('intro').length;
        w.click({ x: 6, y: 420 });
        await w.after('intro', count, (r) => r.at !== null, 10000);
        if (i === 4) {
          await sleep(2200);
          screenshot(xvfb.display, 'desktop-intro-right-click.png');
        }
      }
      const last = await w.after('intro', 0, (r) => r.at === 'done' && r.done, 10000);
      await sleep(1500);
      screenshot(xvfb.display, 'desktop-intro-done.png');
      // Done ends the tour; then Ctrl+Z on the board finds no step to take back.
      const count = w.reports('intro').length;
      w.click(centre(last.done));
      await w.after('intro', count, (r) => r.at === null && !r.running, 10000);
      const changes = w.reports('change').length;
      w.click({ x: 6, y: 420 });
      await sleep(300);
      w.key('Control_L+z');
      await sleep(800);
      const after = w
        .reports('change')
        .slice(changes)
        .filter((c) => c.label === 'undo');
      assert.deepEqual(after, [], 'Ctrl+Z after the tour undid nothing');
    } finally {
      stop(run);
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});

function pageReportsOf(base, name) {
  return pageReports(base).filter((r) => r.name === name);
}
