// The resident seat in the real window under Xvfb: a click on the test page connects our fake
// Claude Code (first on PATH), sends a turn, and the fake's board tool call through the app's
// stdio bridge draws a card; then the app is killed mid-turn and nothing of the seat's tree
// is left running.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import {
  xvfbForCases,
  ROOT,
  X11_PROBE,
  appWindow,
  desktopEnv,
  freshBase,
  launch,
  pageReports,
  screenshot,
  shellLog,
  sleep,
  stop,
  waitFor,
  waitForReport,
  x,
  originOf,
} from './desktop/harness.js';

const gone = (pid) => {
  try {
    return /\) Z /.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return true;
  }
};
const records = (dir, name) => {
  try {
    return fs
      .readFileSync(path.join(dir, name), 'utf8')
      .trim()
      .split('\n')
      .filter(Boolean)
      .map((l) => JSON.parse(l));
  } catch {
    return [];
  }
};
// Every process of the seat: the environment of the fake and of all it starts carries the
// seat's variables and this run's record folder.
const treeOf = (marker) =>
  fs
    .readdirSync('/proc')
    .filter((e) => /^\d+$/.test(e))
    .filter((pid) => {
      try {
        const env = fs.readFileSync(`/proc/${pid}/environ`, 'utf8');
        return env.includes(`FAKE_SEAT_DIR=${marker}\0`) && env.includes('VANTREL_RESIDENT_MCP_PORT=');
      } catch {
        return false;
      }
    })
    .map(Number);

describe('resident seat in the window', () => {
  const xvfb = xvfbForCases();

  test(
    'a click connects Claude Code, its turn draws a card, and killing the app ends the whole seat',
    { timeout: 240000 },
    async () => {
      const base = freshBase();
      const fakes = freshBase();
      const bin = path.join(fakes, 'bin');
      const seatDir = path.join(fakes, 'seat-records');
      fs.mkdirSync(bin);
      fs.mkdirSync(seatDir);
      fs.symlinkSync(path.join(ROOT, 'tests/fakes/fake_claude.js'), path.join(bin, 'claude'));
      const run = launch(
        desktopEnv(xvfb.display, base, {
          VANTREL_TEST_PAGE_DIR: path.join(ROOT, 'tests/e2e/pages/seat'),
          PATH: `${bin}:${process.env.PATH}`,
          FAKE_SEAT_DIR: seatDir,
        }),
      );
      try {
        const ready = await waitForReport(base, 'ready', 30000).catch((e) => {
          throw new Error(
            `${e.message}\n${run.stderr}\n${shellLog(base)
              .map((r) => r.line)
              .join('\n')}`,
          );
        });
        assert.equal(ready.door?.ok, true, JSON.stringify(ready));
        const win = await waitFor(() => appWindow(xvfb.display), 10000, 'the main window');
        const info = x(xvfb.display, 'xwininfo', ['-id', win.id]);
        const origin = originOf(info);
        const click = (px, py) =>
          x(xvfb.display, X11_PROBE, ['click', String(origin[0] + px), String(origin[1] + py), '1']);
        x(xvfb.display, X11_PROBE, ['focus', win.id]);
        await sleep(300);

        click(150, 50); // "Connect and say hello"
        const connected = await waitForReport(base, 'connected', 30000);
        assert.deepEqual(connected.answer, {
          ok: true,
          provider: 'claude',
          pid: connected.answer.pid,
          model: 'claude-opus-5[1m]',
          effort: 'high',
          web: false,
        });
        const sent = await waitForReport(base, 'sent', 60000);
        assert.deepEqual(sent.answer, { ok: true, text: 'Added a card: hello' });
        assert.deepEqual(
          pageReports(base)
            .filter((r) => r.name === 'card')
            .map((r) => r.text),
          ['hello'],
        );
        const start = records(seatDir, 'claude-starts')[0];
        assert.equal(start.hasToken, true);
        assert.equal(start.pid, connected.answer.pid);
        await sleep(300);
        screenshot(xvfb.display, 'desktop-seat-card.png');

        // A turn that leaves processes behind (one in a session of its own), then the app is
        // killed without any chance to clean up.
        click(150, 122); // "Send a long turn"
        const strays = await waitFor(() => records(seatDir, 'strays')[0], 30000, 'the strays');
        const seatTree = [...new Set([connected.answer.pid, ...strays, ...treeOf(seatDir)])];
        assert.ok(seatTree.length >= 4, `the program, its bridge and two strays: ${seatTree}`);
        assert.ok(
          seatTree.every((pid) => !gone(pid)),
          'the seat runs before the kill',
        );
        run.proc.kill('SIGKILL');
        await run.exit;
        const killedAt = performance.now();
        const left = () => [...new Set([...seatTree.filter((pid) => !gone(pid)), ...treeOf(seatDir)])];
        await waitFor(() => left().length === 0, 15000, 'the end of the seat tree').catch((e) => {
          const named = left().map(
            (pid) => `${pid}: ${fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ')}`,
          );
          throw new Error(`${e.message}; still running:\n${named.join('\n')}`);
        });
        console.log(`seat tree ended ${Math.round(performance.now() - killedAt)} ms after the app was killed`);
      } finally {
        stop(run);
        for (const pid of treeOf(seatDir)) {
          try {
            process.kill(pid, 'SIGKILL');
          } catch {}
        }
      }
    },
  );
});
