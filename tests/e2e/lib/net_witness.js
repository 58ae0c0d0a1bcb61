// A witness of what leaves a network namespace of a test's own: a name server on 127.0.0.1:53
// that answers every A question with 127.0.0.1 (and every other question with no answer), and
// listeners on 127.0.0.1:80 and :443 that count connections. Each event is one line appended to
// the log file: "dns <name> <type>" or "tcp <port>". Run as a program inside the namespace
// (`node net_witness.js LOG [PID]`, ending with the process PID), with the namespace's resolv.conf
// naming 127.0.0.1; it writes "ready" to the log once it listens.
import { spawn } from 'node:child_process';
import dgram from 'node:dgram';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// The question's name and type, or null for a message that is not one question.
export function questionOf(msg) {
  if (msg.length < 12 || msg.readUInt16BE(4) !== 1) return null;
  const labels = [];
  let at = 12;
  for (;;) {
    if (at >= msg.length) return null;
    const n = msg[at];
    if (n === 0) break;
    if (n > 63 || at + 1 + n > msg.length) return null;
    labels.push(msg.subarray(at + 1, at + 1 + n).toString('latin1'));
    at += 1 + n;
  }
  if (at + 5 > msg.length) return null;
  return { name: labels.join('.'), type: msg.readUInt16BE(at + 1), end: at + 5 };
}

// The answer: the question back, and for type A one record of 127.0.0.1.
export function answerOf(msg, q) {
  const head = Buffer.from(msg.subarray(0, q.end));
  head.writeUInt16BE(0x8180, 2); // a response, recursion available, no error
  head.writeUInt16BE(q.type === 1 ? 1 : 0, 6);
  head.writeUInt16BE(0, 8);
  head.writeUInt16BE(0, 10);
  if (q.type !== 1) return head;
  const record = Buffer.from([0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 5, 0, 4, 127, 0, 0, 1]);
  return Buffer.concat([head, record]);
}

const TYPES = { 1: 'A', 28: 'AAAA', 65: 'HTTPS', 5: 'CNAME' };

export function witness(log) {
  const say = (line) => fs.appendFileSync(log, `${line}\n`);
  const udp = dgram.createSocket('udp4');
  udp.on('message', (msg, from) => {
    const q = questionOf(msg);
    if (!q) return;
    say(`dns ${q.name} ${TYPES[q.type] ?? q.type}`);
    udp.send(answerOf(msg, q), from.port, from.address);
  });
  let waiting = 3;
  const up = () => --waiting === 0 && say('ready');
  udp.bind(53, '127.0.0.1', up);
  for (const port of [80, 443]) {
    const server = net.createServer((socket) => {
      say(`tcp ${port}`);
      socket.on('error', () => {});
      socket.destroy();
    });
    server.listen(port, '127.0.0.1', up);
  }
}

if (process.argv[1] && import.meta.url === `file://${process.argv[1]}`) {
  witness(process.argv[2]);
  // With the process it watches (the app), it ends.
  const watched = Number(process.argv[3]);
  if (watched > 0)
    setInterval(() => {
      try {
        process.kill(watched, 0);
      } catch {
        process.exit(0);
      }
    }, 500);
}

const HERE = fileURLToPath(import.meta.url);

// Starts `exe` with `env` in network and mount namespaces of its own, with the witness beside it
// and the namespace's resolver pointed at it: loopback up, an address that is not loopback (so
// the resolver asks at all), resolv.conf bound over in the private mount namespace. Answers a
// run as the desktop harness's `launch` does, and the log the witness writes to.
export function launchWitnessed(exe, env, folder) {
  const log = path.join(folder, 'witness.log');
  const resolv = path.join(folder, 'resolv.conf');
  fs.writeFileSync(log, '');
  fs.writeFileSync(resolv, 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n');
  const script = [
    'ip link set lo up',
    'ip addr add 10.89.0.1/32 dev lo',
    'mount --bind "$1" /etc/resolv.conf',
    // The witness ends with the app: the shell's own id is the app's once it execs.
    `("$2" "${HERE}" "$3" $$ &)`,
    'while ! grep -q ready "$3"; do sleep 0.05; done',
    'shift 3',
    'exec "$@"',
  ].join(' && ');
  const startedAt = performance.now();
  const proc = spawn(
    'unshare',
    ['-n', '-m', '--propagation', 'private', 'sh', '-c', script, 'sh', resolv, process.execPath, log, exe],
    { env, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  const run = { proc, startedAt, stdout: '', stderr: '', ended: null, log };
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

// What the witness heard, a line each, "ready" left out.
export const heard = (log) =>
  fs
    .readFileSync(log, 'utf8')
    .split('\n')
    .filter((l) => l !== '' && l !== 'ready');
