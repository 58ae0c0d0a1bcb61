// What every browser and desktop test shares: where things are, waiting, and the shell log.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '../../..');
export const APP_EXE = path.join(ROOT, 'build-test/vantrel');
export const HOME_NAME = 'com.orlemokestu.vantrel';
// Screenshots and other files a person looks at after a run (git-ignored).
export const ARTIFACTS = path.join(ROOT, 'test-artifacts');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `probe` until it answers something truthy; fails after `ms`.
export async function waitFor(probe, ms, what) {
  const until = Date.now() + ms;
  for (;;) {
    const got = await probe();
    if (got) return got;
    if (Date.now() > until) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await sleep(50);
  }
}

// Shell-log records of a runtime home: "ts={ts} step={step} outcome={outcome} detail={detail}".
// Tests poll the log many times a second while it grows to its cap, so each read takes only the
// lines written since the last one: whole lines only (a line still being written waits for the
// next read). A file that is new in its place (the log rolled over) or shorter is read afresh.
const shellLogs = new Map(); // file → { ino, size, records }
export function readShellLog(home) {
  const file = path.join(home, 'shell.log');
  let fd;
  try {
    fd = fs.openSync(file, 'r');
  } catch {
    shellLogs.delete(file);
    return [];
  }
  try {
    const { ino, size } = fs.fstatSync(fd);
    let log = shellLogs.get(file);
    if (!log || log.ino !== ino || size < log.size) {
      log = { ino, size: 0, records: [] };
      shellLogs.set(file, log);
    }
    if (size > log.size) {
      const bytes = Buffer.alloc(size - log.size);
      const got = fs.readSync(fd, bytes, 0, bytes.length, log.size);
      const end = bytes.subarray(0, got).lastIndexOf(10) + 1;
      log.size += end;
      for (const line of bytes.toString('utf8', 0, end).split('\n')) {
        if (!line) continue;
        const m = /^ts=(\d+) step=(\S+) outcome=(\S+) detail=(.*)$/.exec(line);
        log.records.push(m ? { ts: Number(m[1]), step: m[2], outcome: m[3], detail: m[4], line } : { line });
      }
    }
    return log.records.slice();
  } finally {
    fs.closeSync(fd);
  }
}
