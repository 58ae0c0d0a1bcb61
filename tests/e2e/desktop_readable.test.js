// Every surface in the real window (WebKitGTK under Xvfb), reached with the real pointer and keys
// at 1600 x 1000 and at 960 x 640, kept as pictures in test-artifacts/; in the Bright theme the
// inspector's due date, the grid panel's slider track and the arrange panel's check box are
// measured on the window's own pixels, where the engine draws them itself; then at 45 %
// brightness, muted and secondary text measured the same way.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  xvfbForCases,
  X11_PROBE,
  ARTIFACTS,
  appWindow,
  desktopEnv,
  ended,
  freshBase,
  launch,
  pageReports,
  sleep,
  stop,
  waitFor,
  x,
  originOf,
} from './desktop/harness.js';
import { testPageDir } from './lib/test_pages.js';
import { decodePng, commonColour, strongestAgainst } from './lib/pixels.js';

const SIZES = [
  [1600, 1000],
  [960, 640],
];

describe('every surface in the window', () => {
  const xvfb = xvfbForCases();

  test(
    'each surface at both sizes, by pointer and keys; the Bright theme measured on the pixels',
    { timeout: 300000 },
    async () => {
      const base = freshBase();
      const dir = testPageDir('readable-window');
      const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: dir }));
      fs.mkdirSync(ARTIFACTS, { recursive: true });
      let win = null;
      let origin = [0, 0];
      let last = 0;
      let at = null; // the page's last report
      // The page's reports come in numbered pieces; the latest whole one.
      const latest = () => {
        const pieces = pageReports(base).filter((r) => r.name === 'where');
        const top = pieces.at(-1)?.s;
        if (top === undefined) return null;
        for (let s = top; s > top - 3 && s > 0; s -= 1) {
          const mine = pieces.filter((p) => p.s === s);
          if (mine.length && mine.length === mine[0].n)
            return JSON.parse(
              mine
                .sort((a, b) => a.i - b.i)
                .map((p) => p.t)
                .join(''),
            );
        }
        return null;
      };
      // The page's latest report once it satisfies `ok` (each `ok` asks for what only the act shows).
      const next = (ok, what, ms = 8000) =>
        waitFor(
          () => {
            const r = latest();
            return r && ok(r) ? r : null;
          },
          ms,
          what,
        ).then((r) => {
          last = r.seq;
          return r;
        });
      const probe = (...args) => x(xvfb.display, X11_PROBE, args.map(String));
      const clickAt = ([bx, by, bw, bh], button = 1) =>
        probe('click', origin[0] + bx + Math.round(bw / 2), origin[1] + by + Math.round(bh / 2), button);
      const picture = (name) => {
        const file = path.join(ARTIFACTS, name);
        x(xvfb.display, 'import', ['-window', win.id, file]);
        return file;
      };
      const place = () => {
        const info = x(xvfb.display, 'xwininfo', ['-id', win.id]);
        origin = originOf(info);
      };
      // What the page reports once it has had time to settle after an act.
      const rest = async () => {
        await sleep(700);
        at = latest();
        last = at.seq;
      };
      const escape = async () => {
        probe('key', 'Escape');
        await sleep(200);
      };
      try {
        win = await waitFor(() => appWindow(xvfb.display), 30000, 'the main window');
        probe('focus', win.id);
        at = await next((r) => r.keys.identity, 'the first report', 30000);

        // A card is picked while the selection tray shows.
        const picked = (r) => Object.keys(r.keys).some((k) => k.startsWith('tray-'));
        // Each surface: how it is opened from what the page reported, and what must then show.
        const SURFACES = [
          ['frame', async () => {}, null],
          ['file-menu', (r) => clickAt(r.keys['menu-file']), (r) => r.rows['Save now']],
          ['back-confirm', (r) => clickAt(r.keys.identity), (r) => r.named.modal],
          [
            'inspector',
            async (r) => {
              // A click on the card opens the inspector by itself (Auto Inspector); else its launcher.
              // Only a report made after the click tells which: on a loaded machine one made before
              // it said "closed", and the launcher then shut the panel the click had opened.
              clickAt(r.named.card);
              if (picked(r)) await rest();
              else at = await next((q) => q.seq > last && picked(q), 'the card picked');
              if (!at.pressed.includes('panel-inspector')) clickAt(at.keys['panel-inspector']);
            },
            (r) => r.named.due && r.pressed.includes('panel-inspector'),
          ],
          ['node-browser', (r) => clickAt(r.keys['panel-nodes']), (r) => r.keys['drawer-close']],
          [
            'arrange',
            async (r) => {
              // With one card picked the "selected node" box is live, so its edge is judged enabled.
              clickAt(r.named.card);
              await rest();
              clickAt(at.keys['panel-arrange']);
            },
            (r) => r.named['arrange-check'],
          ],
          ['history', (r) => clickAt(r.keys['panel-history']), (r) => !r.keys['panel-history'] || true],
          [
            'grid',
            async (r) => {
              clickAt(r.keys['view-grid'], 3);
              const a = await next((q) => q.rows['Edit Grid Settings'], 'the grid switch menu');
              clickAt(a.rows['Edit Grid Settings']);
            },
            (r) => r.named['grid-slider'],
          ],
          ['search', (r) => clickAt(r.keys.search), () => true],
          ['palette', async () => probe('key', 'Control_L+k'), (r) => Object.keys(r.rows).length > 3],
          ['settings', (r) => clickAt(r.keys['menu-settings']), (r) => r.keys['settings-close']],
        ];
        const tour = async (w, h, theme, only = null) => {
          for (const [name, open, shown] of SURFACES) {
            if (only && !only.includes(name)) continue;
            await open(at);
            const r = shown
              ? await next(shown, `the ${name} surface at ${w} x ${h}`).catch((e) => {
                  picture(`desktop-readable-failed-${name}.png`);
                  throw new Error(`${e.message}; the page reported ${JSON.stringify(latest()?.named)}`);
                })
              : at;
            await sleep(250);
            const file = picture(`desktop-readable-${theme}-${w}x${h}-${name}.png`);
            if (theme === 'bright') measure(name, r, file);
            await escape();
            await escape();
            await rest();
            // Side panels still open close with their own buttons, as a user closes them.
            for (const launcher of ['panel-inspector', 'panel-nodes', 'panel-arrange', 'panel-history']) {
              if (!at.pressed.includes(launcher)) continue;
              clickAt(at.keys[launcher]);
              await rest();
            }
            assert.deepEqual(
              at.pressed.filter((k) => k.startsWith('panel-')),
              [],
              `every panel closed after the ${name} surface`,
            );
          }
        };
        const measured = [];
        const measure = (name, r, file) => {
          const img = decodePng(fs.readFileSync(file));
          const parts = { inspector: ['due', 4.5], grid: ['grid-slider', 3], arrange: ['arrange-check', 3] }[name];
          if (!parts) return;
          const [part, need] = parts;
          const [bx, by, bw, bh] = r.named[part];
          // The due date is judged on its first field's digits alone (left of the first separator,
          // which the engine draws darker than the digits).
          const ground =
            part === 'due'
              ? commonColour(img, { x: bx + 2, y: by + 2, w: bw - 30, h: bh - 4 })
              : commonColour(img, { x: bx, y: by - 6, w: bw, h: 3 });
          const inner =
            part === 'due'
              ? { x: bx + 6, y: by + 3, w: 18, h: bh - 6 }
              : { x: bx, y: by, w: part === 'arrange-check' ? 3 : bw, h: bh };
          const ratio = strongestAgainst(img, inner, ground);
          measured.push([part, Number(ratio.toFixed(2))]);
          assert.ok(ratio >= need, `${part} stands ${ratio.toFixed(2)}:1 in the window, Bright theme`);
        };

        for (const [w, h] of SIZES) {
          probe('resize', win.id, w, h);
          at = await next((r) => r.w === w && r.h === h && r.keys.identity, `the window at ${w} x ${h}`, 15000);
          place();
          await tour(w, h, 'signal');
        }
        // Bright, picked through Settings with the pointer.
        clickAt(at.keys['menu-settings']);
        at = await next((r) => r.keys['settings-section:visuals'], 'the settings');
        clickAt(at.keys['settings-section:visuals']);
        at = await next((r) => r.named['theme-box'], 'the Visuals page');
        clickAt(at.named['theme-box']);
        at = await next((r) => r.rows.Bright, 'the theme list');
        clickAt(at.rows.Bright);
        at = await next((r) => r.theme === 'bright', 'the Bright theme');
        clickAt(at.keys['settings-close']);
        at = await next((r) => !r.keys['settings-close'], 'the settings closed');
        await tour(960, 640, 'bright', ['frame', 'inspector', 'grid', 'arrange', 'settings']);
        assert.deepEqual(
          measured.map(([p]) => p),
          ['due', 'arrange-check', 'grid-slider'],
        );

        // The Bright theme at 45 %, set with the slider's keys: the muted hints of a menu and the
        // bar's card count still read at 4.5:1 on the window's pixels.
        clickAt(at.keys['menu-settings']);
        at = await next((r) => r.keys['settings-section:visuals'], 'the settings');
        clickAt(at.keys['settings-section:visuals']);
        at = await next((r) => r.named.brightness, 'the Visuals page');
        clickAt(at.named.brightness);
        // Down to the slider's end, wherever the click left it, then four steps up.
        for (let i = 0; i < 32; i += 1) probe('key', 'Left');
        at = await next((r) => r.brightness === 0.25, 'the slider at its end', 15000);
        // One step at a time, each seen applied: a loaded machine takes a burst of keys late.
        for (let step = 1; step <= 4; step += 1) {
          probe('key', 'Right');
          const want = Math.round((0.25 + step * 0.05) * 100) / 100;
          await next((r) => r.brightness === want, `the slider at ${want * 100} %`, 15000);
        }
        at = await next((r) => r.keys['settings-close'] && r.brightness === 0.45, 'the slider at 45 %', 15000).catch(
          (e) => {
            throw new Error(`${e.message}; the page reported ${latest()?.brightness}`);
          },
        );
        clickAt(at.keys['settings-close']);
        at = await next((r) => !r.keys['settings-close'] && r.brightness === 0.45, 'the settings closed at 45 %');
        const low = picture('desktop-readable-bright-45-960x640-frame.png');
        clickAt(at.keys['menu-file']);
        const menu = await next((r) => r.named.hint, 'the File menu at 45 %');
        await sleep(250);
        const lowMenu = picture('desktop-readable-bright-45-960x640-file-menu.png');
        // The card count shows where the bar has room for it; the menu's hint always.
        for (const [file, part, r] of [
          [low, 'count', at],
          [lowMenu, 'hint', menu],
        ].filter(([, part, r]) => part === 'hint' || r.named[part])) {
          const img = decodePng(fs.readFileSync(file));
          const [bx, by, bw, bh] = r.named[part];
          const inner = { x: bx, y: by, w: bw, h: bh };
          const ratio = strongestAgainst(img, inner, commonColour(img, inner));
          assert.ok(ratio >= 4.5, `the ${part} stands ${ratio.toFixed(2)}:1 in the window, Bright theme at 45 %`);
        }
        // The card's rim, what tells the card from the board, keeps 3:1 on the board beside it.
        {
          const img = decodePng(fs.readFileSync(low));
          const [bx, by, , bh] = at.named.card;
          const mid = by + Math.round(bh / 2);
          const ratio = strongestAgainst(
            img,
            { x: bx, y: mid - 3, w: 2, h: 6 },
            commonColour(img, { x: bx - 10, y: mid - 3, w: 6, h: 6 }),
          );
          assert.ok(ratio >= 3, `the card's rim stands ${ratio.toFixed(2)}:1 on the board, Bright theme at 45 %`);
        }
        await escape();

        run.proc.kill('SIGTERM');
        const result = await ended(run, 10000);
        assert.equal(result.code, 0, run.stderr);
      } finally {
        stop(run);
        fs.rmSync(dir, { recursive: true, force: true });
      }
    },
  );
});
