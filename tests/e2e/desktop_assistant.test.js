// The assistant in the real window (WebKitGTK under Xvfb) with real input and our fake Claude
// Code and Cursor agent first on PATH, in one run of the app taken step by step as a person
// would: Claude Code chosen and connected in Settings → Assistant, a message typed into the
// panel opened with Ctrl+I, the fake's add_node drawing the card and one Ctrl+Z taking it back;
// thirteen cards dragged onto the panel; Escape in the composer stopping a turn; a queued
// message and a reply while the panel is hidden; the session view; leaving for another board
// while a turn still runs, whose later change that board refuses; then a Cursor turn. The panel
// is photographed at each stage into test-artifacts/.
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
  originOf,
} from './desktop/harness.js';
import { testPageDir } from './lib/test_pages.js';

const KEYS = { ' ': 'space', '#': 'Shift_L+3', '.': 'period', ':': 'Shift_L+semicolon' };

describe('the assistant in the window', () => {
  let xvfb;
  let run;
  let base;
  let page;
  let seatDir;
  let win;
  let origin;
  let ready;

  // The page reports often, so the log's last line may be half written when read: a line that
  // does not parse yet is read again on the next poll.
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
  const shot = (name) => x(xvfb.display, 'import', ['-window', win.id, path.join(ARTIFACTS, name)]);
  const stuck = (e) => {
    x(xvfb.display, 'import', ['-window', 'root', path.join(ARTIFACTS, 'desktop-assistant-stuck.png')]);
    return new Error(
      `${e.message}; last seen: ${JSON.stringify(reports('where').at(-1))} ${JSON.stringify(reports('panel').at(-1))}; notices: ${JSON.stringify(reports('notice').slice(-4))}`,
    );
  };
  const seen = (name, probe, what, ms = 15000) =>
    waitFor(() => reports(name).slice(-1).find(probe), ms, what).catch((e) => {
      throw stuck(e);
    });
  const where = (probe, what, ms) => seen('where', probe, what, ms);
  const panel = (probe, what, ms) => seen('panel', probe, what, ms);
  const click = (p) => x(xvfb.display, X11_PROBE, ['click', String(origin[0] + p.x), String(origin[1] + p.y), '1']);
  const keys = (...names) => names.forEach((k) => x(xvfb.display, X11_PROBE, ['key', k]));
  const typeText = (text) =>
    keys(...[...text].map((c) => KEYS[c] ?? (/[A-Z]/.test(c) ? `Shift_L+${c.toLowerCase()}` : c)));
  const at = (w, key) => ({ x: w.p[key][0], y: w.p[key][1] });
  const options = () => reports('options').at(-1)?.o ?? [];
  const record = (name) => {
    try {
      return fs
        .readFileSync(path.join(seatDir, name), 'utf8')
        .trim()
        .split('\n')
        .map((l) => JSON.parse(l));
    } catch {
      return [];
    }
  };
  // Positions are read once the page stopped reporting for a moment: a row that moved as the
  // one above it changed is clicked where it is now, not where it was.
  const settled = async () => {
    let count = -1;
    for (let i = 0; i < 50; i++) {
      const now = reports('where').length + reports('options').length;
      if (now === count) return;
      count = now;
      await sleep(400);
    }
  };
  const pick = async (field, label) => {
    // Options are reported cut to 24 characters: the exact label, else the one it starts.
    const named = () =>
      options().find((o) => o[0] === label) ??
      options().find((o) => o[0].toLowerCase().startsWith(label.toLowerCase()));
    for (let attempt = 0; ; attempt++) {
      await settled();
      click(at(await where((w) => w.p[field], field), field));
      // The first list waits for the program's model list to be read off the machine.
      await waitFor(named, 40000, `the option ${label}`).catch((e) => {
        throw new Error(`${e.message}; options: ${JSON.stringify(options())}`);
      });
      await settled();
      const row = named();
      if (row) click({ x: row[1], y: row[2] });
      const closed = await waitFor(() => options().length === 0, 5000, `the ${field} list closed`).catch((e) => {
        if (attempt === 2) throw stuck(e);
        keys('Escape');
        return false;
      });
      if (closed) return;
    }
  };
  const openSettings = async () => {
    click(at(await where((w) => w.p.settings, 'the settings button'), 'settings'));
    click(at(await where((w) => w.p.assistantPage, 'the Assistant page'), 'assistantPage'));
  };
  // Connect sits below the fold: the wheel over the page brings it up.
  const connect = async (said) => {
    let shown = await where((w) => w.p.connect, 'the connect button');
    for (let i = 0; i < 16 && shown.p.connect[1] > 680; i++) {
      x(xvfb.display, X11_PROBE, ['click', String(origin[0] + 600), String(origin[1] + 400), '5']);
      await sleep(250);
      shown = reports('where').at(-1);
    }
    click(at(shown, 'connect'));
    await where((w) => w.note === said, said, 60000);
    click(at(reports('where').at(-1), 'settingsClose'));
    await where((w) => !w.p.provider, 'settings closed');
  };
  // Ctrl+I toggles the panel: it is pressed only when the panel is not already open.
  const openPanel = async () => {
    click(ready.empty);
    await sleep(400);
    if (!reports('where').at(-1)?.p.input) keys('Control_L+i');
    const open = at(await where((w) => w.p.input, 'the panel'), 'input');
    click(open);
    await sleep(200);
    return open;
  };
  const send = (text) => {
    typeText(text);
    keys('Return');
  };

  before(async () => {
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    xvfb = await startXvfb();
    base = freshBase();
    const fakes = freshBase();
    const bin = path.join(fakes, 'bin');
    seatDir = path.join(fakes, 'seat-records');
    fs.mkdirSync(bin);
    fs.mkdirSync(seatDir);
    fs.symlinkSync(path.join(ROOT, 'tests/fakes/fake_claude.js'), path.join(bin, 'claude'));
    fs.symlinkSync(path.join(ROOT, 'tests/fakes/fake_cursor.js'), path.join(bin, 'cursor-agent'));
    // The programs are node scripts here, slow to start on a busy machine: the probes of the
    // machine get room that a real program's answer never needs.
    const timings = path.join(fakes, 'timings.json');
    fs.writeFileSync(
      timings,
      JSON.stringify({ probeMs: 15000, catalogProbeMs: 20000, cursorListMs: 20000, cursorChatMs: 20000 }),
    );
    page = testPageDir('assistant-window');
    run = launch(
      desktopEnv(xvfb.display, base, {
        VANTREL_TEST_PAGE_DIR: page,
        PATH: `${bin}:${process.env.PATH}`,
        FAKE_SEAT_DIR: seatDir,
        VANTREL_TEST_SEAT_TIMINGS: timings,
        // The model list is read off the program: a version that offers Opus 5.
        FAKE_CLAUDE_VERSION: '2.1.219 (Claude Code)',
      }),
    );
    ready = await waitFor(() => reports('ready')[0], 40000, 'the test page');
    win = await waitFor(() => appWindow(xvfb.display), 10000, 'the main window');
    const info = x(xvfb.display, 'xwininfo', ['-id', win.id]);
    origin = originOf(info);
    x(xvfb.display, X11_PROBE, ['focus', win.id]);
    await sleep(500);
  });
  after(() => {
    stop(run);
    fs.rmSync(page, { recursive: true, force: true });
    xvfb.stop();
  });

  test(
    'choose Claude Code in Settings, connect, ask for a card: it lands, reads done, Ctrl+Z takes it back',
    { timeout: 180000 },
    async () => {
      await openSettings();
      await pick('provider', 'Claude Code');
      await pick('model', 'Opus 5');
      await pick('effort', 'high');
      await pick('web', 'Board only');
      const saved = await where((w) => w.note.startsWith('Saved.'), 'the saved note');
      assert.equal(saved.note, 'Saved. Press Connect to start Claude Code with it.');
      await connect('Claude Code connected.');

      await openPanel();
      send(`add Alpha under ${ready.root}`);
      await seen('change', (r) => r.cards.includes('Alpha'), 'the card', 60000);
      const done = await panel((v) => v.rows.includes('turn:answered'), 'the row done');
      assert.deepEqual(done.rows, ['mark:answered', 'turn:answered']);
      await sleep(300);
      shot('desktop-assistant-turn.png');

      // One Ctrl+Z on the board takes the card back.
      click(ready.empty);
      await sleep(200);
      keys('Control_L+z');
      const undone = await seen('change', (r) => !r.cards.includes('Alpha'), 'the undo', 10000);
      assert.deepEqual(undone.cards, ready.cards);
    },
  );

  test('thirteen cards dragged onto the panel: twelve are attached, the thirteenth does not fit', async () => {
    assert.equal(ready.cards.length, 13);
    click(ready.empty);
    await sleep(200);
    keys('Control_L+a');
    await sleep(300);
    const shown = await where((w) => w.p.log && w.p.card, 'the panel and a card beside it');
    const log = at(shown, 'log');
    const from = at(shown, 'card');
    x(xvfb.display, X11_PROBE, ['press', String(origin[0] + from.x), String(origin[1] + from.y), '1']);
    for (let i = 1; i <= 10; i++) {
      const px = from.x + ((log.x - from.x) * i) / 10;
      const py = from.y + ((log.y - from.y) * i) / 10;
      x(xvfb.display, X11_PROBE, ['move', String(Math.round(origin[0] + px)), String(Math.round(origin[1] + py))]);
      await sleep(40);
    }
    x(xvfb.display, X11_PROBE, ['release', '1']);
    const said = await seen('notice', (n) => n.text.includes('Attached'), 'the drop notice');
    assert.equal(said.text, 'Attached 12 items to the assistant. The chat holds 12 at a time, so 1 did not fit.');
    assert.equal((await panel((v) => v.chips === 12, 'twelve chips')).chips, 12);
  });

  test('Escape in the composer stops a running turn and leaves the panel open', async () => {
    await openPanel();
    send('hold on #slow');
    // The composer keeps the focus after Enter; the chips it gave away leave it smaller.
    await panel((v) => v.rows.at(-1) === 'turn:running' && v.chips === 0, 'the turn running with the cards');
    keys('Escape');
    const stopped = await panel((v) => v.rows.at(-1) === 'turn:cancelled', 'the turn stopped');
    assert.equal(stopped.turns, 3);
    assert.ok(reports('where').at(-1).p.input, 'Escape stopped the turn, it did not close the panel');
    const asked = record('claude-turns').at(-1);
    assert.match(asked.text, /hold on #slow/);
    assert.ok(
      record('claude-stdin').some((m) => m.type === 'control_request'),
      'the program was asked to stop',
    );
  });

  test('a running turn with one waiting, then a reply while the panel is hidden raises the unread count', async () => {
    await openPanel();
    send(`add Gamma under ${ready.root} #again`);
    await seen('change', (r) => r.cards.includes('Gamma'), 'Gamma', 60000);
    await panel((v) => v.rows.at(-1) === 'turn:running' && v.working !== '', 'the working line');
    await sleep(1200);
    shot('desktop-assistant-running.png');
    send(`add Delta under ${ready.root}`);
    const queued = await panel((v) => v.queue === '1 waiting', 'the queue');
    assert.equal(queued.rows.at(-1), 'turn:running');
    await sleep(300);
    shot('desktop-assistant-queue.png');

    click(at(reports('where').at(-1), 'close'));
    await where((w) => !w.p.input, 'the panel hidden');
    const before = reports('unread').length;
    fs.writeFileSync(path.join(seatDir, 'resume'), '');
    const raised = await seen('unread', (u) => u.count >= 1, 'the unread count', 60000);
    assert.ok(reports('unread').length > before);
    assert.equal(raised.count, 1);
    // The waiting message goes on its own once the turn is answered.
    await seen('change', (r) => r.cards.includes('Delta'), 'Delta', 60000);
    fs.rmSync(path.join(seatDir, 'resume'));
    fs.rmSync(path.join(seatDir, 'claude-again'), { force: true });

    await openPanel();
    assert.equal(reports('unread').at(-1).count, 0, 'opening the panel reads the replies');
    const shown = await panel((v) => v.rows.at(-1) === 'turn:answered' && v.queue === '', 'both answered');
    assert.deepEqual(shown.rows.slice(-2), ['turn:answered', 'turn:answered']);
    assert.match(shown.reply, /^Added a card: /);
  });

  test('the session view opens from the panel and shows how the program was started', async () => {
    click(at(await where((w) => w.p.session, 'the session button'), 'session'));
    const view = await where((w) => w.dialog !== '', 'the session view', 20000);
    assert.match(view.dialog, /^(Nothing is running|Waiting)/);
    await sleep(300);
    shot('desktop-assistant-session.png');
    keys('Escape');
    await where((w) => w.dialog === '', 'the session view closed');
  });

  test(
    'leaving for another board during a running turn: its later change is refused and the new board is unchanged',
    { timeout: 120000 },
    async () => {
      await openPanel();
      send(`add Beta under ${ready.root} #again`);
      await seen('change', (r) => r.cards.includes('Beta'), 'Beta', 60000);
      await panel((v) => v.rows.at(-1) === 'turn:running', 'the turn running');
      const stopsBefore = record('claude-stdin').filter((m) => m.type === 'control_request').length;

      // Back to the projects through the top bar, and a new board made in the picker by hand.
      click(at(await where((w) => w.p.identity, 'the way back'), 'identity'));
      click(at(await where((w) => w.p.dialogOk, 'Go back'), 'dialogOk'));
      const picker = await waitFor(() => reports('picker')[0], 30000, 'the picker').catch((e) => {
        throw stuck(e);
      });
      click({ x: picker.field[0], y: picker.field[1] });
      await sleep(200);
      send('Second board');
      const second = await waitFor(() => reports('ready').find((r) => r.load === 2), 30000, 'the second board');
      assert.equal(second.board, 'Second board');
      assert.equal(second.cards.length, 1);
      await waitFor(
        () => record('claude-stdin').filter((m) => m.type === 'control_request').length > stopsBefore,
        15000,
        'the running turn stopped as the page went',
      );

      const changes = reports('change').length;
      fs.writeFileSync(path.join(seatDir, 'resume'), '');
      const again = await waitFor(() => record('claude-again')[0], 30000, 'the late call');
      assert.equal(again.ok, false);
      assert.match(
        again.text,
        /No turn of yours is open on this board any more, so this change was not made\. Stop here; the person will ask again if they want it\./,
      );
      await sleep(500);
      assert.deepEqual(
        reports('change')
          .slice(changes)
          .filter((r) => r.cards.includes('Beta')),
        [],
        'the new board is unchanged',
      );
      ready = second;
    },
  );

  test('a Cursor turn: chosen in Settings, connected, sent; the reply shows and the row reads done', async () => {
    await openSettings();
    await pick('provider', 'Cursor');
    await pick('model', 'auto');
    await pick('mode', 'Ask');
    await pick('permission', 'Allow');
    await where((w) => /^Saved/.test(w.note), 'the saved note');
    await connect('Cursor connected.');

    await openPanel();
    const turns = reports('panel').at(-1).turns;
    send('add Omega');
    const done = await panel((v) => v.turns > turns && v.rows.at(-1) === 'turn:answered', 'the Cursor row done', 60000);
    assert.match(done.reply, /^Added a card: /);
    const runs = record('cursor-starts').filter((s) => s.argv.includes('--print'));
    assert.equal(runs.length, 1, 'the turn ran through the fake cursor-agent');
    assert.match(runs[0].argv.at(-1), /\n\nadd Omega/);
    shot('desktop-assistant-cursor.png');

    run.proc.kill('SIGTERM');
    const result = await ended(run, 15000);
    assert.equal(result.code, 0, run.stderr);
  });
});
