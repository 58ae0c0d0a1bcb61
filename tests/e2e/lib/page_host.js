// The page test host (build-test/tools/page_host): the real page against the real native
// commands, in a runtime home of its own.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { ROOT, APP_EXE, HOME_NAME, sleep, waitFor, readShellLog } from './common.js';

export { ROOT, APP_EXE, HOME_NAME, sleep, waitFor, readShellLog };
export const PAGE_HOST = path.join(ROOT, 'build-test/tools/page_host');
export const DIST_APP = path.join(ROOT, 'dist-app');

// The app's own stamp line, as `vantrel --build-stamp` prints it.
export function appStamp() {
  return execFileSync(APP_EXE, ['--build-stamp'], { encoding: 'utf8' }).replace(/\n$/, '');
}

// A loopback port free now, for hosts started one after another on one port: the page they
// serve then keeps one origin, whose compiled modules the browser reuses from host to host.
export async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// Starts a host serving `pageDir` (the real page by default); the stamp it answers is the app's.
export async function startHost({ pageDir = DIST_APP, args = [], env: extraEnv = {} } = {}) {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-host-'));
  const env = { ...process.env, LOCALAPPDATA: base, ...extraEnv };
  const proc = spawn(PAGE_HOST, ['--page-dir', pageDir, '--data-dir', base, '--app-exe', APP_EXE, ...args], {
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
  host.secret = /page host secret: ([0-9a-f]+)\n/.exec(host.stdout)[1];
  host.log = () => readShellLog(host.home);
  // A request to the host's own routes, with the per-run secret they need.
  host.fetch = (route, init = {}) =>
    fetch(new URL(route, host.url), { ...init, headers: { 'X-Vantrel-Secret': host.secret, ...(init.headers || {}) } });
  host.call = async (name, args) =>
    (await host.fetch('__vantrel/call', { method: 'POST', body: JSON.stringify({ name, args }) })).json();
  host.state = async () => (await host.fetch('__vantrel/test/state')).json();
  host.emit = async (event, payload) =>
    (await host.fetch('__vantrel/test/emit', { method: 'POST', body: JSON.stringify({ event, payload }) })).json();
  host.close = () => host.fetch('__vantrel/test/close', { method: 'POST' });
  host.stop = async () => {
    if (!host.ended) {
      proc.kill('SIGKILL');
      await host.exit;
    }
    fs.rmSync(base, { recursive: true, force: true });
  };
  return host;
}
