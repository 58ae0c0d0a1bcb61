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
