// The app's three loopback ports, each with its real client, in the real app under Xvfb: the door
// (a door call with the door's token, which the test build writes to a file the test names),
// the media port (the page stores a picture and says where the media port serves it) and the
// page's call port (the page itself times calls that travel through it). `portSession` starts
// the app on the "ports" page and answers, per port, a way to time `n` real calls, and the app's
// peak memory so far. Shared by the port test and the port bench.
import fs from 'node:fs';
import path from 'node:path';
import { desktopEnv, freshBase, launch, pageDir, pageReports, stop, waitFor } from '../desktop/harness.js';
import { rawRequest } from './port_flood.js';

export const peakMiB = (pid) =>
  Number(/VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

export async function portSession(display) {
  const base = freshBase();
  const page = path.join(base, 'page');
  fs.cpSync(pageDir('ports'), page, { recursive: true });
  const roundFile = path.join(page, 'round.txt');
  fs.writeFileSync(roundFile, '');
  const secretsFile = path.join(base, 'door-secrets.json');
  const run = launch(
    desktopEnv(display, base, { VANTREL_TEST_PAGE_DIR: page, VANTREL_TEST_DOOR_SECRETS: secretsFile }),
  );
  const ready = await waitFor(
    () => pageReports(base).find((r) => r.name === 'ready' || r.name === 'failed'),
    60000,
    'the ports page',
  );
  if (ready.name !== 'ready') throw new Error(`the ports page failed: ${ready.message}`);
  const secrets = JSON.parse(fs.readFileSync(secretsFile, 'utf8'));
  const stream = new URL(ready.stream);
  const doorBody = '{"verb":"ai_status","args":{}}';
  const doorCall = [
    'POST /door HTTP/1.1',
    'Host: 127.0.0.1',
    `Authorization: Bearer ${secrets.door}`,
    'Content-Type: application/json',
    `Content-Length: ${Buffer.byteLength(doorBody)}`,
    '',
    doorBody,
  ].join('\r\n');
  const mediaCall = `GET ${stream.pathname} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`;
  // Times `n` calls one after another; each answer is checked.
  const timedRaw = async (port, bytes, good, n) => {
    const times = [];
    const failures = [];
    for (let i = 0; i < n; i++) {
      const r = await rawRequest(port, bytes, { timeoutMs: 5000 });
      if (good(r)) times.push(Math.round(r.ms));
      else failures.push(`${r.status} ${r.error ?? ''} ${r.body.slice(0, 120)}`);
    }
    return { times, failures };
  };
  let rounds = 0;
  const ports = {
    door: {
      port: secrets.port,
      flood: { path: '/door', method: 'POST' },
      // The page has not opened its side of the door: the door's answer comes at once, after the
      // token, the head and the body were all taken.
      time: (n) =>
        timedRaw(
          secrets.port,
          doorCall,
          (r) => r.status === 200 && /has not opened its side of the door/.test(r.body),
          n,
        ),
    },
    media: {
      port: Number(stream.port),
      flood: { path: `/media-${'0'.repeat(48)}/${stream.pathname.split('/').pop()}`, method: 'GET' },
      time: (n) =>
        timedRaw(
          Number(stream.port),
          mediaCall,
          (r) => [200, 206].includes(r.status) && r.body.startsWith('\x89PNG'),
          n,
        ),
    },
    calls: {
      port: ready.callPort,
      flood: { path: `/calls-${'0'.repeat(48)}/call/build_stamp`, method: 'POST' },
      time: async (n) => {
        const name = `r${++rounds}`;
        fs.writeFileSync(roundFile, `${name} ${n}`);
        const got = await waitFor(
          () => pageReports(base).find((r) => r.name === 'round' && r.round === name),
          120000,
          `round ${name}`,
        );
        return { times: got.times, failures: got.failures };
      },
    },
  };
  return {
    base,
    run,
    ports,
    peak: () => peakMiB(run.proc.pid),
    async close() {
      fs.writeFileSync(roundFile, 'done');
      stop(run);
    },
  };
}
