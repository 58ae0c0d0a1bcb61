// The ACP agent in the real window (WebKitGTK under Xvfb) with real input, our SDK fake agent on
// PATH under the name of a Detect row: Settings → Assistant → "ACP agent", the program and its
// argument typed, the board's HTTP door chosen, Connect; the agent names itself, claims the
// board with the key of its first prompt through the Desktop-AI server, answers a message typed
// into the panel, and its invite revoked on the Invited AI page shows as revoked. Screenshots.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  xvfbForCases,
  focusedWindow,
  ROOT,
  ARTIFACTS,
  desktopEnv,
  ended,
  freshBase,
  launch,
  pageReports,
  sleep,
  stop,
  waitFor,
  x,
} from './desktop/harness.js';
import { testPageDir } from './lib/test_pages.js';

const KEYS = { ' ': 'space' };

describe('the ACP agent in the window', () => {
  const xvfb = xvfbForCases();

  test(
    'connect it in Settings, it claims the board, answers in the panel, and is revoked',
    { timeout: 240000 },
    async () => {
      const base = freshBase();
      const dir = testPageDir('acp-window');
      const run = launch(
        desktopEnv(xvfb.display, base, {
          VANTREL_TEST_PAGE_DIR: dir,
          PATH: `${path.join(ROOT, 'tests/fakes/acp_detect')}:${process.env.PATH}`,
          FAKE_ACP_SCENARIO: 'claim-http',
          FAKE_ACP_NAME: 'Fake Agent',
        }),
      );
      const reports = (name) => pageReports(base).filter((r) => r.name === name);
      fs.mkdirSync(ARTIFACTS, { recursive: true });
      const shot = (name) => x(xvfb.display, 'import', ['-window', 'root', path.join(ARTIFACTS, name)]);
      const where = (probe, what, ms = 15000) =>
        waitFor(() => reports('where').slice(-1).find(probe), ms, what).catch((e) => {
          shot('desktop-acp-stuck.png');
          throw new Error(`${e.message}; last seen: ${JSON.stringify(reports('where').at(-1))}`);
        });
      try {
        const ready = await waitFor(() => reports('ready')[0], 40000, 'the test page');
        const { height, click, key: keys } = await focusedWindow(xvfb.display);
        const typeText = (text) => keys(...[...text].map((c) => KEYS[c] ?? c));
        const at = (w, key) => ({ x: w.p[key][0], y: w.p[key][1] });
        const options = () => reports('options').at(-1)?.o ?? [];
        // The settings page scrolls under the wheel until the control is well inside the window
        // and stands still there (in one place at two looks 300 ms apart).
        async function reveal(key) {
          let seen = await where((w) => w.p[key], key);
          for (let i = 0; i < 30; i++) {
            const y = seen.p[key][1];
            // Settings ends above the dock, well short of the window's foot.
            if (y > 120 && y < height - 300) {
              await sleep(300);
              const again = await where((w) => w.p[key], key);
              if (again.p[key].join() === seen.p[key].join()) return at(again, key);
              seen = again;
              continue;
            }
            click({ x: seen.p[key][0], y: 400 }, y < 120 ? '4' : '5');
            await sleep(250);
            seen = await where((w) => w.p[key], key);
          }
          return at(seen, key);
        }
        const pick = async (field, label) => {
          click(await reveal(field));
          const row = await waitFor(() => options().find((o) => o[0] === label), 15000, `the option ${label}`);
          click({ x: row[1], y: row[2] });
          await waitFor(() => options().length === 0, 15000, `the ${field} list closed`);
        };
        await sleep(500);

        // Settings → Assistant → ACP agent; the program and its argument typed; the HTTP door.
        click(at(await where((w) => w.p.settings, 'the settings button'), 'settings'));
        click(at(await where((w) => w.p.assistantPage, 'the Assistant page'), 'assistantPage'));
        await pick('provider', 'ACP agent');
        // A box is typed into as a person does: click, then type; a key lost to the click's
        // focus change is put right by clearing the box with End and BackSpace and typing again.
        async function typeInto(key, text) {
          for (let attempt = 0; attempt < 3; attempt++) {
            click(await reveal(key));
            await sleep(300);
            if (attempt > 0) keys('End', ...Array(text.length + 2).fill('BackSpace'));
            typeText(text);
            const typed = await where((w) => w[key] === text, `${key} typed`, 5000).catch(() => null);
            if (typed) return;
          }
          await where((w) => w[key] === text, `${key} typed`);
        }
        await typeInto('program', 'opencode');
        await typeInto('args', 'acp');
        await pick('board', 'The board’s HTTP door');
        // The door's row shows once the HTTP door is chosen, moving what is below it.
        await where((w) => w.p.doorBox && w.door, 'the door address');
        await sleep(400);
        // A click the window did not take leaves the note empty: it is clicked again.
        for (let attempt = 0; attempt < 3; attempt++) {
          click(await reveal('connect'));
          if (await where((w) => w.note !== '', 'the connect begun', 5000).catch(() => null)) break;
          shot(`desktop-acp-connect-${attempt}.png`);
        }
        await where((w) => w.note === 'Fake Agent connected.', 'the connect', 60000);
        await where((w) => w.claim === 'held', 'the board claimed', 30000);
        await sleep(300);
        shot('desktop-acp-connected.png');

        // A message typed into the panel opened with Ctrl+I is answered.
        click(at(reports('where').at(-1), 'settingsClose'));
        await where((w) => !w.p.provider, 'settings closed');
        click(ready.board);
        await sleep(200);
        keys('Control_L+i');
        const input = at(await where((w) => w.p.input, 'the panel'), 'input');
        click(input);
        await sleep(200);
        typeText('hello there');
        keys('Return');
        const answered = await where((w) => w.rows.includes('turn:answered'), 'the answer', 30000);
        assert.ok(answered.rows.includes('turn:answered'));
        await sleep(300);
        shot('desktop-acp-chat.png');

        // The invite revoked on the Invited AI page: the facts say so after the next poll.
        click(at(await where((w) => w.p.settings, 'the settings button'), 'settings'));
        click(at(await where((w) => w.p.invitedPage, 'the Invited AI page'), 'invitedPage'));
        // A press a loaded machine dropped is given again, only while the invite still shows.
        click(await reveal('revoke'));
        for (let presses = 1; presses < 4; presses++) {
          if (await where((w) => !w.p.revoke, 'the invite gone', 15000).catch(() => null)) break;
          const spot = await reveal('revoke').catch(() => null);
          if (spot) click(spot);
        }
        await where((w) => !w.p.revoke, 'the invite gone', 30000);
        click(at(await where((w) => w.p.assistantPage, 'the Assistant page'), 'assistantPage'));
        await where((w) => w.claim === 'revoked', 'revoked in the facts', 15000);
        await sleep(300);
        shot('desktop-acp-revoked.png');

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
