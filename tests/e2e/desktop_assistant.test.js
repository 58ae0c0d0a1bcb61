// The assistant in the real window (WebKitGTK under Xvfb) with real input and our fake Claude
// Code first on PATH: chosen and connected in Settings → Assistant, a message typed into the
// panel opened with Ctrl+I; the fake's add_node through the app's door draws the card, the row
// reads done, and one Ctrl+Z on the board takes the card back. Then a turn that works on after
// the page went elsewhere is refused by the board. Screenshots of the panel.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  ROOT,
  X11_PROBE,
  ARTIFACTS,
  appWindow,
  desktopEnv,
  ended,
  freshBase,
  launch,
  shellLog,
  sleep,
  startXvfb,
  stop,
  waitFor,
  x,
} from './desktop/harness.js';
import { testPageDir } from './lib/test_pages.js';

const KEYS = { ' ': 'space', '#': 'Shift_L+3', '.': 'period' };

describe('the assistant in the window', () => {
  let xvfb;
  before(async () => {
    xvfb = await startXvfb();
  });
  after(() => xvfb.stop());

  test(
    'choose Claude Code in Settings, connect, ask for a card: it lands, reads done, Ctrl+Z takes it back',
    { timeout: 240000 },
    async () => {
      const base = freshBase();
      const fakes = freshBase();
      const bin = path.join(fakes, 'bin');
      const seatDir = path.join(fakes, 'seat-records');
      fs.mkdirSync(bin);
      fs.mkdirSync(seatDir);
      fs.symlinkSync(path.join(ROOT, 'tests/fakes/fake_claude.js'), path.join(bin, 'claude'));
      const dir = testPageDir('assistant-window');
      const run = launch(
        desktopEnv(xvfb.display, base, {
          VANTREL_TEST_PAGE_DIR: dir,
          PATH: `${bin}:${process.env.PATH}`,
          FAKE_SEAT_DIR: seatDir,
          // The model list is read off the program: a version that offers Opus 5.
          FAKE_CLAUDE_VERSION: '2.1.219 (Claude Code)',
        }),
      );
      // The page reports often, so the log's last line may be half written when read: a line
      // that does not parse yet is read again on the next poll.
      const reports = (name) =>
        shellLog(base)
          .filter((r) => r.step === 'page-e2e')
          .flatMap((r) => {
            try {
              return [JSON.parse(r.detail)];
            } catch {
              return [];
            }
          })
          .filter((r) => r.name === name);
      fs.mkdirSync(ARTIFACTS, { recursive: true });
      const where = (probe, what) =>
        waitFor(() => reports('where').slice(-1).find(probe), 15000, what).catch((e) => {
          x(xvfb.display, 'import', ['-window', 'root', path.join(ARTIFACTS, 'desktop-assistant-stuck.png')]);
          throw new Error(
            `${e.message}; last seen: ${JSON.stringify(reports('where').at(-1))}; notices: ${JSON.stringify(reports('notice'))}`,
          );
        });
      try {
        const ready = await waitFor(() => reports('ready')[0], 40000, 'the test page');
        const win = await waitFor(() => appWindow(xvfb.display), 10000, 'the main window');
        const info = x(xvfb.display, 'xwininfo', ['-id', win.id]);
        const origin = ['X', 'Y'].map((a) => Number(new RegExp(`Absolute upper-left ${a}:\\s+(-?\\d+)`).exec(info)[1]));
        const click = (p) =>
          x(xvfb.display, X11_PROBE, ['click', String(origin[0] + p.x), String(origin[1] + p.y), '1']);
        const keys = (...names) => names.forEach((k) => x(xvfb.display, X11_PROBE, ['key', k]));
        const typeText = (text) =>
          keys(...[...text].map((c) => KEYS[c] ?? (/[A-Z]/.test(c) ? `Shift_L+${c.toLowerCase()}` : c)));
        const at = (w, key) => ({ x: w.p[key][0], y: w.p[key][1] });
        const options = () => reports('options').at(-1)?.o ?? [];
        const pick = async (field, label) => {
          click(at(await where((w) => w.p[field], field), field));
          // The first list waits for the program's model list to be read off the machine.
          const row = await waitFor(() => options().find((o) => o[0] === label), 40000, `the option ${label}`);
          click({ x: row[1], y: row[2] });
          await waitFor(() => options().length === 0, 15000, `the ${field} list closed`);
        };
        x(xvfb.display, X11_PROBE, ['focus', win.id]);
        await sleep(500);

        // Settings → Assistant: the program, its model, effort and web access, then Connect.
        click(at(await where((w) => w.p.settings, 'the settings button'), 'settings'));
        click(at(await where((w) => w.p.assistantPage, 'the Assistant page'), 'assistantPage'));
        await pick('provider', 'Claude Code');
        await pick('model', 'Opus 5');
        await pick('effort', 'high');
        await pick('web', 'Board only');
        const saved = await where((w) => w.note.startsWith('Saved.'), 'the saved note');
        assert.equal(saved.note, 'Saved. Press Connect to start Claude Code with it.');
        // Connect sits below the fold: the wheel over the page brings it up.
        let shown = saved;
        for (let i = 0; i < 16 && shown.p.connect[1] > 680; i++) {
          x(xvfb.display, X11_PROBE, ['click', String(origin[0] + 600), String(origin[1] + 400), '5']);
          await sleep(250);
          shown = reports('where').at(-1);
        }
        click(at(shown, 'connect'));
        await waitFor(() => reports('where').at(-1)?.note === 'Claude Code connected.', 60000, 'the connect');
        click(at(reports('where').at(-1), 'settingsClose'));
        await where((w) => !w.p.provider, 'settings closed');

        // Ctrl+I opens the panel; the message is typed and sent with Enter.
        click(ready.board);
        await sleep(200);
        keys('Control_L+i');
        const open = at(await where((w) => w.p.input, 'the panel'), 'input');
        click(open);
        await sleep(200);
        typeText(`add Alpha under ${ready.root}`);
        keys('Return');
        const landed = await waitFor(
          () => reports('change').find((r) => r.cards.includes('Alpha')),
          60000,
          'the card',
        ).catch((e) => {
          x(xvfb.display, 'import', ['-window', 'root', path.join(ARTIFACTS, 'desktop-assistant-stuck.png')]);
          throw new Error(
            `${e.message}; last seen: ${JSON.stringify(reports('where').at(-1))}; notices: ${JSON.stringify(reports('notice'))}; ${fs.readdirSync(seatDir)}`,
          );
        });
        assert.ok(landed.cards.includes('Alpha'));
        const done = await where((w) => w.rows.includes('turn:answered'), 'the row done');
        assert.deepEqual(done.rows, ['mark:answered', 'turn:answered']);
        await sleep(300);
        fs.mkdirSync(ARTIFACTS, { recursive: true });
        x(xvfb.display, 'import', ['-window', win.id, path.join(ARTIFACTS, 'desktop-assistant-turn.png')]);

        // One Ctrl+Z on the board takes the card back.
        const seen = reports('change').length;
        click(ready.board);
        await sleep(200);
        keys('Control_L+z');
        const undone = await waitFor(
          () =>
            reports('change')
              .slice(seen)
              .find((r) => !r.cards.includes('Alpha')),
          10000,
          'the undo',
        );
        assert.deepEqual(undone.cards, ready.cards);

        // A turn that goes on after its chat turn ended (as when the page opens another board) is
        // refused by the board, which stays as it was.
        click(open);
        await sleep(200);
        typeText(`add Beta under ${ready.root} #again`);
        keys('Return');
        await waitFor(() => reports('change').find((r) => r.cards.includes('Beta')), 60000, 'the first Beta');
        keys('Escape');
        await where((w) => w.rows.includes('turn:cancelled'), 'the turn stopped');
        const before = reports('change').length;
        fs.writeFileSync(path.join(seatDir, 'resume'), '');
        const again = await waitFor(
          () => {
            try {
              return fs
                .readFileSync(path.join(seatDir, 'claude-again'), 'utf8')
                .trim()
                .split('\n')
                .map((l) => JSON.parse(l))[0];
            } catch {
              return null;
            }
          },
          30000,
          'the late call',
        );
        assert.equal(again.ok, false);
        assert.match(again.text, /No turn of yours is open on this board any more, so this change was not made\./);
        await sleep(500);
        assert.equal(
          reports('change')
            .slice(before)
            .filter((r) => r.cards.filter((c) => c === 'Beta').length > 1).length,
          0,
          'no second Beta',
        );

        run.proc.kill('SIGTERM');
        const result = await ended(run, 15000);
        assert.equal(result.code, 0, run.stderr);
      } finally {
        stop(run);
        fs.rmSync(dir, { recursive: true, force: true });
      }
    },
  );
});
