// Runs the real app (the test build) in a real window under Xvfb and reads what it leaves
// behind: its standard streams, its shell log, its windows.
import { spawn, execFileSync } from 'node:child_process';
import { before, after } from 'node:test';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { ROOT, APP_EXE, HOME_NAME, ARTIFACTS, sleep, waitFor, readShellLog } from '../lib/common.js';

const here = path.dirname(fileURLToPath(import.meta.url));

export { ROOT, HOME_NAME, ARTIFACTS, sleep, waitFor };
export const EXE = APP_EXE;
export const X11_PROBE = path.join(ROOT, 'build-test/tools/x11_probe');
export const DESKTOP_PROBE = path.join(ROOT, 'build-test/tools/desktop_probe');
export const FAKE_FILE_MANAGER = path.join(ROOT, 'build-test/tools/fake_file_manager');
export const FAKE_DRAG_SOURCE = path.join(ROOT, 'build-test/tools/fake_drag_source');
export const PAGES = path.join(here, 'pages');

// A private X server on a free display, found by the server itself (-displayfd).
export async function startXvfb() {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let text = '';
  const display = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('Xvfb did not report a display')), 10000);
    proc.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(':' + text.trim());
      }
    });
    proc.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  return {
    display,
    pid: proc.pid,
    stop() {
      proc.kill('SIGTERM');
    },
  };
}

// One X server for the cases of a file or a group: started before them, stopped after them.
// The answer is filled in when the server is up ({display, pid, stop}).
export function xvfbForCases() {
  const xvfb = { display: null, pid: null, stop() {} };
  before(async () => Object.assign(xvfb, await startXvfb()));
  after(() => xvfb.stop());
  return xvfb;
}

// A fresh LOCALAPPDATA for one run; the runtime home lives inside it. Removed when the test
// process ends, unless VANTREL_E2E_KEEP is set (to look at what a failed run left).
const bases = [];
process.on('exit', () => {
  if (process.env.VANTREL_E2E_KEEP) return;
  for (const dir of bases) fs.rmSync(dir, { recursive: true, force: true });
});
export function freshBase() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-e2e-'));
  bases.push(dir);
  return dir;
}
export const homeOf = (base) => path.join(base, HOME_NAME);

export function desktopEnv(display, base, extra = {}) {
  const env = { ...process.env, LOCALAPPDATA: base, NO_AT_BRIDGE: '1', WEBKIT_DISABLE_DMABUF_RENDERER: '1' };
  for (const key of ['WAYLAND_DISPLAY', 'DISPLAY', 'VANTREL_TEST_PAGE_DIR', 'VANTREL_TEST_DIALOGS']) delete env[key];
  if (display) env.DISPLAY = display;
  for (const [k, v] of Object.entries(extra)) {
    if (v === undefined) delete env[k];
    else env[k] = v;
  }
  return env;
}

export const pageDir = (name) => path.join(PAGES, name);

// Starts the app; the handle keeps its output and tells when and how it ended.
export function launch(env, args = []) {
  const startedAt = performance.now();
  const proc = spawn(EXE, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const run = { proc, startedAt, stdout: '', stderr: '', ended: null };
  proc.stdout.on('data', (d) => (run.stdout += d));
  proc.stderr.on('data', (d) => (run.stderr += d));
  run.exit = new Promise((resolve) => {
    proc.on('exit', (code, signal) => {
      run.ended = { code, signal, at: performance.now() };
      resolve(run.ended);
    });
  });
  return run;
}

// Waits for the run to end; kills it (and fails) when it takes longer than `ms`.
export async function ended(run, ms) {
  const timer = setTimeout(() => run.proc.kill('SIGKILL'), ms);
  const result = await run.exit;
  clearTimeout(timer);
  if (result.signal === 'SIGKILL') throw new Error(`the app did not end within ${ms} ms\nstderr:\n${run.stderr}`);
  return result;
}

export function stop(run) {
  if (!run.ended) run.proc.kill('SIGKILL');
}

// Shell-log records: "ts={ts} step={step} outcome={outcome} detail={detail}".
export function shellLog(base) {
  return readShellLog(homeOf(base));
}

// What a test page reported through log_page_problem with kind "e2e": its details as JSON. Only
// whole lines are read; a detail that does not parse (cut by the log) is left out. Each record
// is parsed once and kept with it, as the log is polled many times a second.
const parsed = new WeakMap(); // record → its report, or null
export function pageReports(base) {
  return shellLog(base).flatMap((r) => {
    if (r.step !== 'page-e2e') return [];
    if (!parsed.has(r)) {
      try {
        parsed.set(r, JSON.parse(r.detail));
      } catch {
        parsed.set(r, null);
      }
    }
    return parsed.get(r) ? [parsed.get(r)] : [];
  });
}

// The shell log keeps 500 characters of a detail and marks the cut: a report cut so never parses,
// which is said at once rather than waited out.
const CUT = ' [truncated]';
export async function waitForReport(base, name, ms = 15000) {
  const head = `{"name":${JSON.stringify(name)}`;
  return waitFor(
    () => {
      const found = pageReports(base).find((r) => r.name === name);
      if (found) return found;
      if (shellLog(base).some((r) => r.step === 'page-e2e' && r.detail.startsWith(head) && r.detail.endsWith(CUT)))
        throw new Error(`the page's report "${name}" is longer than the shell log keeps, and was cut`);
      return null;
    },
    ms,
    `the page's report "${name}"`,
  );
}

export function x(display, cmd, args) {
  return execFileSync(cmd, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
}

// The app's top-level window: id and geometry, read from xwininfo.
export function appWindow(display, title = 'Vantrel') {
  const tree = x(display, 'xwininfo', ['-root', '-children']);
  const lines = tree.split('\n').filter((l) => l.includes(`"${title}"`));
  for (const line of lines) {
    const m = /^\s*(0x[0-9a-f]+) "[^"]*": \([^)]*\)\s+(\d+)x(\d+)/.exec(line);
    if (m && Number(m[2]) > 100) return { id: m[1], width: Number(m[2]), height: Number(m[3]) };
  }
  return null;
}

// The ids of the top-level windows with this exact title, top first.
export function windowsTitled(display, title) {
  return x(display, 'xwininfo', ['-root', '-children'])
    .split('\n')
    .filter((l) => l.includes(`"${title}"`))
    .map((l) => /^\s*(0x[0-9a-f]+)/.exec(l)[1]);
}
export const windowTitled = (display, title) => windowsTitled(display, title)[0] ?? null;

// A window's top-left corner on the screen, [x, y], from xwininfo's text for it.
export function originOf(info) {
  return ['X', 'Y'].map((a) => Number(new RegExp(`Absolute upper-left ${a}:\\s+(-?\\d+)`).exec(info)[1]));
}

// A point in a window as the page reports it: {x, y}, [x, y], or a box [x, y, w, h] (its centre).
function pointIn(p) {
  if (!Array.isArray(p)) return [p.x, p.y];
  const [px, py, w, h] = p;
  return w === undefined ? [px, py] : [px + Math.round(w / 2), py + Math.round(h / 2)];
}

// The app's main window once it is up, focused, with real input (XTest) at points in it: {id,
// width, height, info (xwininfo's text), origin ([x, y] on the screen), click(p, button),
// press/move/release(p), key(...names), probe(...args) (the input tool as it is)}.
export async function focusedWindow(display, ms = 10000) {
  const win = await waitFor(() => appWindow(display), ms, 'the main window');
  const info = x(display, 'xwininfo', ['-id', win.id]);
  const origin = originOf(info);
  const probe = (...args) => x(display, X11_PROBE, args.map(String));
  const at = (p) => pointIn(p).map((v, i) => Math.round(origin[i] + v));
  probe('focus', win.id);
  return {
    ...win,
    info,
    origin,
    probe,
    click: (p, button = 1) => probe('click', ...at(p), button),
    press: (p, button = 1) => probe('press', ...at(p), button),
    move: (p) => probe('move', ...at(p)),
    release: (button = 1) => probe('release', button),
    key: (...names) => names.forEach((k) => probe('key', k)),
  };
}

// Top-level windows as X stacks them, top first.
export function stacking(display) {
  return x(display, 'xwininfo', ['-root', '-children'])
    .split('\n')
    .map((l) => /^\s*(0x[0-9a-f]+) /.exec(l))
    .filter(Boolean)
    .map((m) => m[1]);
}

export function screenshot(display, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, name);
  x(display, 'import', ['-window', 'root', file]);
  return file;
}
