// The assistant's conversation in the real window (WebKitGTK under Xvfb) with real input, for each
// kind of seat: an ACP agent (our SDK fake, handed the board's HTTP door), Claude Code and Codex
// (our fakes of them). The seat chosen on an earlier day is offered with one button, connected,
// and asked for a story it tells in 200 pieces with a tool call (and, where the program asks one,
// a permission question) between its words: the reply grows as it is written, the list ends at
// the newest words, the window at 1280 x 800 and 960 x 640 shows at least twelve lines of it.
// Then the header after each thing a user meets: the ACP agent's invite revoked in Settings; the
// seat's program killed; the app started again. Screenshots of each.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  xvfbForCases,
  ROOT,
  X11_PROBE,
  ARTIFACTS,
  appWindow,
  desktopEnv,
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

const KEYS = { ' ': 'space', '#': 'Shift_L+3', ':': 'Shift_L+semicolon' };
const STORY_LAST = 'Line 40 of the story: the board has cards to read.';

// Each seat: what it is called, what it is asked, and what its turn shows between the words.
const SEATS = [
  {
    kind: 'acp',
    name: 'Fable Scribe',
    offered: 'the ACP agent “opencode”',
    ask: 'tell me the story',
    flow: ['· Read the board', 'text', '· permission asked to Add a card under n1 — allowed', 'text'],
  },
  {
    kind: 'claude',
    name: 'Claude Code',
    offered: 'Claude Code',
    ask: '#story #pace:30',
    flow: ['text', '· add_node', 'text'],
  },
  {
    kind: 'codex',
    name: 'Codex',
    offered: 'Codex',
    ask: '#story #pace:30',
    flow: ['text', '· permission asked to Add a card to the board? — allowed', '· add_node', 'text'],
  },
];

describe('the conversation in the window', () => {
  const xvfb = xvfbForCases();

  for (const seat of SEATS)
    test(
      `${seat.kind}: offered, connected, streamed, readable at both sizes; the header after each blow`,
      { timeout: 300000 },
      async () => {
        const base = freshBase();
        const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-story-'));
        const agentLog = path.join(scratch, 'agent.log');
        const seatDir = path.join(scratch, 'records');
        const bin = path.join(scratch, 'bin');
        fs.mkdirSync(seatDir);
        fs.mkdirSync(bin);
        fs.symlinkSync(path.join(ROOT, 'tests/fakes/fake_claude.js'), path.join(bin, 'claude'));
        fs.symlinkSync(path.join(ROOT, 'tests/fakes/fake_codex.js'), path.join(bin, 'codex'));
        const timings = path.join(scratch, 'timings.json');
        fs.writeFileSync(timings, JSON.stringify({ probeMs: 15000, catalogProbeMs: 20000 }));
        const page = testPageDir('conversation-window');
        fs.writeFileSync(path.join(page, 'e2e-seat.json'), JSON.stringify({ kind: seat.kind }));
        const env = desktopEnv(xvfb.display, base, {
          VANTREL_TEST_PAGE_DIR: page,
          PATH: `${bin}:${path.join(ROOT, 'tests/fakes/acp_detect')}:${process.env.PATH}`,
          FAKE_ACP_SCENARIO: 'story,claim-http',
          FAKE_ACP_NAME: 'Fable Scribe',
          FAKE_ACP_LOG: agentLog,
          FAKE_SEAT_DIR: seatDir,
          VANTREL_TEST_SEAT_TIMINGS: timings,
        });
        let run = launch(env);
        fs.mkdirSync(ARTIFACTS, { recursive: true });
        const shot = (name) =>
          x(xvfb.display, 'import', [
            '-window',
            'root',
            path.join(ARTIFACTS, `desktop-conversation-${seat.kind}-${name}`),
          ]);
        // Reports of this run of the app only: the log outlives a restart.
        let mark = 0;
        const reports = () => pageReports(base).slice(mark);
        // The page's last word on where things are, with its last on the turn.
        const last = () => {
          const all = reports();
          const where = all.filter((r) => r.name === 'where').at(-1);
          return where && { ...all.filter((r) => r.name === 'turn').at(-1), ...where };
        };
        const where = (probe, what, ms = 20000) =>
          waitFor(() => [last()].filter(Boolean).find(probe), ms, what).catch((e) => {
            shot('stuck.png');
            throw new Error(`${e.message}; last seen: ${JSON.stringify(last())}`);
          });
        // Where a control is once it stopped moving (a panel that opens slides it into place).
        const steady = async (name) => {
          let seen = null;
          for (let i = 0; i < 40; i++) {
            const now = JSON.stringify((await where((w) => w.p[name], `the ${name} control`)).p[name]);
            if (now === seen) return JSON.parse(now);
            seen = now;
            await sleep(300);
          }
          return JSON.parse(seen);
        };
        let win;
        const size = (w, h) => x(xvfb.display, X11_PROBE, ['resize', win.id, String(w), String(h)]);
        const origin = () => originOf(x(xvfb.display, 'xwininfo', ['-id', win.id]));
        const click = ([px, py]) => {
          const [ox, oy] = origin();
          x(xvfb.display, X11_PROBE, ['click', String(ox + px), String(oy + py), '1']);
        };
        const keys = (...names) => names.forEach((k) => x(xvfb.display, X11_PROBE, ['key', k]));
        // The window up at 1280 x 800 with the panel open.
        const open = async () => {
          await waitFor(() => reports().find((r) => r.name === 'ready'), 40000, 'the test page');
          win = await waitFor(() => appWindow(xvfb.display), 10000, 'the main window');
          size(1280, 800);
          await where((w) => w.w === 1280 && w.h === 800, 'the window at 1280 x 800');
          x(xvfb.display, X11_PROBE, ['focus', win.id]);
          await sleep(500);
          keys('Control_L+i');
          return where((w) => w.p.unlock, 'the offer to connect');
        };
        try {
          const offered = await open();
          assert.equal(offered.header, `Viraz EZ — ${seat.offered} is not connected`);
          assert.equal(offered.action, `Press “Connect ${seat.offered}” below to start it.`);
          shot('offer.png');
          click(offered.p.unlock);
          const connected = await where(
            (w) => w.header.endsWith('holds the board tools') && w.p.input,
            'connected',
            60000,
          );
          assert.equal(connected.header, `Viraz EZ — ${seat.name} is connected and holds the board tools`);
          // On the way it said it was starting, and what to do meanwhile.
          const starting = reports().find((r) => r.name === 'where' && r.header.startsWith('Viraz EZ — starting '));
          assert.ok(starting, 'the header said it was starting');
          assert.equal(starting.action, 'Give it a moment.');
          click(connected.p.input);
          await sleep(300);
          keys(...[...seat.ask].map((c) => KEYS[c] ?? c), 'Return');
          await where((w) => w.rows.includes('turn:running'), 'the turn running', 60000);
          // Part way through, the reply has grown and the call is in place.
          await where((w) => w.flow?.length >= 2 && w.flow.includes('text'), 'words in', 60000);
          await sleep(1500);
          shot('streaming-1280x800.png');
          const done = await where(
            (w) => w.rows.includes('turn:answered') && w.tail?.endsWith(STORY_LAST),
            'the answer',
            90000,
          );
          // Seen growing at the frames the window painted (few on a loaded machine); each batch
          // showing by the next frame is held below.
          assert.ok(done.grew >= 5, `the reply grew as it was written (${done.grew} lengths)`);
          // How soon each batch showed in the window, for the reader.
          const lag = await waitFor(() => reports().find((r) => r.name === 'lag'), 10000, 'the stream figures');
          console.log(
            `${seat.kind}: stream batches ${lag.batches}; shown after p50 ${lag.p50} ms, p95 ${lag.p95} ms, max ${lag.max} ms; ${lag.late} later than the next frame`,
          );
          assert.ok(lag.batches >= 20, `the reply came in many batches (${lag.batches})`);
          assert.equal(lag.late, 0, 'every batch shows by the next frame after it lands');
          assert.equal(done.marker, false, 'no turn marker in the words');
          assert.deepEqual(done.flow, seat.flow);
          assert.ok(done.tail.endsWith(STORY_LAST), `the whole reply is there: …${done.tail}`);
          assert.ok(done.newest < 4, `the newest words are in view (${done.newest} px below)`);
          assert.ok(done.lines >= 12, `1280 x 800: ${done.lines} lines of conversation`);
          // The board's card is picked: the tray is up, and it keeps clear of the panel.
          assert.equal(done.tray, true, 'the selection tray is shown whole');
          assert.deepEqual(done.covers, [], '1280 x 800: nothing of the frame over the panel');
          shot('1280x800.png');
          size(960, 640);
          const small = await where((w) => w.w === 960 && w.h === 640, 'the window at 960 x 640');
          assert.ok(small.lines >= 12, `960 x 640: ${small.lines} lines of conversation`);
          await where((w) => w.covers.length === 0 && w.tray, 'the tray whole, beside the panel at 960 x 640').catch(
            (e) => {
              throw new Error(`${e.message}: ${JSON.stringify(last().covers)}`);
            },
          );
          await where((w) => w.newest < 4, 'the newest words in view at 960 x 640');
          await sleep(300);
          shot('960x640.png');
          size(1280, 800);
          await where((w) => w.w === 1280, 'the window at 1280 x 800 again');

          if (seat.kind === 'acp') {
            // The agent claimed the board when it was connected; its invite revoked in Settings →
            // Invited AI, the header says what that leaves it.
            await where((w) => w.claim === 'held', 'the board claimed', 30000);
            click(await steady('settings'));
            click(await steady('invited'));
            // The connections list sits below the fold: the wheel over the page brings it up.
            for (let i = 0; i < 20 && (await steady('revoke'))[1] > 700; i++) {
              const [ox, oy] = origin();
              x(xvfb.display, X11_PROBE, ['click', String(ox + 640), String(oy + 400), '5']);
              await sleep(250);
            }
            click(await steady('revoke'));
            await where((w) => w.claim === 'revoked', 'the invite revoked', 15000);
            // Closed, so the header shows (a click the window did not take is made again).
            for (let i = 0; i < 3 && last().p.settingsClose; i++) {
              click(await steady('settingsClose'));
              await where((w) => !w.p.settingsClose, 'the settings closed', 5000).catch(() => null);
            }
            assert.equal(last().p.settingsClose, undefined, 'the settings are closed, the header in view');
            const revoked = await where((w) => w.header.includes('revoked'), 'the revoked header', 15000);
            assert.equal(
              revoked.header,
              `Viraz EZ — ${seat.name} is connected, but its invite to this board was revoked`,
            );
            assert.match(revoked.action, /^It can still chat, but not read or change the board\./);
            assert.equal(revoked.whole, true, 'the status shows whole');
            assert.ok(revoked.lines >= 12, `revoked: ${revoked.lines} lines of conversation`);
            shot('revoked.png');
          }

          // The program killed: the header says it exited, and offers to start it again.
          const pid =
            seat.kind === 'acp' ? Number(/# pid (\d+)/.exec(fs.readFileSync(agentLog, 'utf8'))[1]) : last().pid;
          assert.ok(Number.isInteger(pid), `the program's pid (${pid})`);
          process.kill(pid, 'SIGKILL');
          const gone = await where((w) => w.header.includes('exited on its own'), 'the exit', 20000);
          assert.equal(gone.header, `Viraz EZ — ${seat.name} exited on its own`);
          assert.match(gone.action, /Press “Connect .+” below to start it again\./);
          assert.equal(gone.whole, true, 'the status shows whole');
          assert.ok(gone.p.unlock, 'the offer to connect is back');
          shot('exited.png');

          // The app started again: what is set up is offered, and nothing that does not apply.
          stop(run);
          mark = pageReports(base).length;
          run = launch(env);
          const again = await open();
          assert.equal(again.header, `Viraz EZ — ${seat.offered} is not connected`);
          assert.doesNotMatch(again.header, /no local program is set up/);
          shot('restarted.png');
        } finally {
          stop(run);
          fs.rmSync(scratch, { recursive: true, force: true });
          fs.rmSync(page, { recursive: true, force: true });
        }
      },
    );
});
