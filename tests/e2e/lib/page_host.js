// The page test host (build-test/tools/page_host): the real page against the real native
// commands, in a runtime home of its own.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '../../..');
export const PAGE_HOST = path.join(ROOT, 'build-test/tools/page_host');
export const APP_EXE = path.join(ROOT, 'build-test/vantrel');
export const DIST_APP = path.join(ROOT, 'dist-app');
export const HOME_NAME = 'com.orlemokestu.vantrel';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(probe, ms, what) {
  const until = Date.now() + ms;
  for (;;) {
    const got = await probe();
    if (got) return got;
    if (Date.now() > until) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await sleep(50);
  }
}

// Shell-log records of a runtime home: {ts, step, outcome, detail}.
export function readShellLog(home) {
  let text = '';
  try {
    text = fs.readFileSync(path.join(home, 'shell.log'), 'utf8');
  } catch {
    return [];
  }
  return text
    .split('\n')
    .filter(Boolean)
    .map((line) => {
      const m = /^ts=(\d+) step=(\S+) outcome=(\S+) detail=(.*)$/.exec(line);
      return m ? { ts: Number(m[1]), step: m[2], outcome: m[3], detail: m[4], line } : { line };
    });
}

// The app's own stamp line, as `vantrel --build-stamp` prints it.
export function appStamp() {
  return execFileSync(APP_EXE, ['--build-stamp'], { encoding: 'utf8' }).replace(/\n$/, '');
}

// Starts a host serving `pageDir` (the real page by default); the stamp it answers is the app's.
export async function startHost({ pageDir = DIST_APP, args = [] } = {}) {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-host-'));
  const env = { ...process.env, LOCALAPPDATA: base };
  const proc = spawn(PAGE_HOST, ['--page-dir', pageDir, '--app-exe', APP_EXE, ...args], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const host = { proc, base, home: path.join(base, HOME_NAME), stdout: '', stderr: '', ended: null };
  proc.stdout.on('data', (d) => (host.stdout += d));
  proc.stderr.on('data', (d) => (host.stderr += d));
  host.exit = new Promise((resolve) => {
    proc.on('exit', (code, signal) => {
      host.ended = { code, signal };
      resolve(host.ended);
    });
  });
  const m = await waitFor(
    () => host.ended || /page host listening on (http:\/\/127\.0\.0\.1:\d+\/)/.exec(host.stdout),
    15000,
    'the page host',
  );
  if (host.ended) throw new Error(`the page host ended with ${JSON.stringify(host.ended)}\n${host.stderr}`);
  host.url = m[1];
  host.log = () => readShellLog(host.home);
  host.state = async () => (await fetch(new URL('__vantrel/test/state', host.url))).json();
  host.emit = async (event, payload) =>
    (await fetch(new URL('__vantrel/test/emit', host.url), { method: 'POST', body: JSON.stringify({ event, payload }) })).json();
  host.close = () => fetch(new URL('__vantrel/test/close', host.url), { method: 'POST' });
  host.stop = async () => {
    if (!host.ended) {
      proc.kill('SIGKILL');
      await host.exit;
    }
    fs.rmSync(base, { recursive: true, force: true });
  };
  return host;
}
