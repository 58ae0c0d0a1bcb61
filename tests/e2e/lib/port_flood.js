// A hostile neighbour of a loopback port: what any program on the machine could send without the
// port's token, all at once, while a real client's calls are timed. `flood(port, {...})` opens
// 300 idle sockets and 32 slow bodies (a head declaring 8 MiB, then a byte every 200 ms), and
// keeps churning requests without a token, from another origin, with headers sent a byte at a
// time, with a declared length of 700 MiB, and chunked without end; `stop()` closes them all and
// answers what was sent. `rawRequest` and `percentile` are small helpers the timers share.
import net from 'node:net';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const BODY = Buffer.alloc(65536, 0x41);
const CHUNK = Buffer.from(`10000\r\n${'B'.repeat(65536)}\r\n`);

export const percentile = (xs, p) =>
  xs.length === 0 ? NaN : [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(p * xs.length))];

// One request over a fresh connection: the answer's status and body, and how long it took from
// connecting to the end of the answer (or the server's close).
export function rawRequest(port, bytes, { timeoutMs = 10000 } = {}) {
  return new Promise((resolve) => {
    const t0 = performance.now();
    const socket = net.connect(port, '127.0.0.1');
    const chunks = [];
    const done = (error) => {
      clearTimeout(timer);
      socket.destroy();
      const text = Buffer.concat(chunks).toString('latin1');
      const status = Number(/^HTTP\/1\.1 (\d{3})/.exec(text)?.[1] ?? 0);
      const brk = text.indexOf('\r\n\r\n');
      resolve({
        status,
        head: brk < 0 ? text : text.slice(0, brk),
        body: brk < 0 ? '' : text.slice(brk + 4),
        ms: performance.now() - t0,
        error,
      });
    };
    const timer = setTimeout(() => done('timed out'), timeoutMs);
    socket.on('connect', () => socket.write(bytes));
    socket.on('data', (d) => chunks.push(d));
    socket.on('end', () => done(null));
    socket.on('error', (e) => done(e.code ?? String(e)));
  });
}

// `path`: a path the port serves (its token left out or wrong); `origin`: another page's.
export function flood(port, { path = '/', method = 'POST', idle = 300, slowBodies = 32 } = {}) {
  const sockets = new Set();
  const sent = { idle: 0, slow: 0, noToken: 0, otherOrigin: 0, slowHeads: 0, huge: 0, chunked: 0, refusedOrClosed: 0 };
  let running = true;
  const open = (onConnect) => {
    const s = net.connect(port, '127.0.0.1');
    sockets.add(s);
    s.on('error', () => {});
    s.on('close', () => {
      sockets.delete(s);
      sent.refusedOrClosed++;
    });
    s.on('data', () => {});
    if (onConnect) s.on('connect', () => onConnect(s));
    return s;
  };
  const head = (extra = '') => `${method} ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\n${extra}`;
  // Pours `piece` after `first` for as long as the server takes it, a piece a turn of the loop,
  // and stops at the first refused write.
  const pour = (s, first, piece) => {
    s.write(first);
    const next = (error) => {
      if (error || !running || s.destroyed) return;
      setImmediate(() => !s.destroyed && s.write(piece, next));
    };
    next();
  };
  for (let i = 0; i < idle; i++) (open(), sent.idle++);
  for (let i = 0; i < slowBodies; i++) {
    sent.slow++;
    open((s) => {
      s.write(head('Content-Length: 8388608\r\n\r\n'));
      const drip = setInterval(() => (running && !s.destroyed ? s.write('x') : clearInterval(drip)), 200);
    });
  }
  const kinds = [
    ['noToken', (s) => s.write(head('Content-Length: 2\r\n\r\n{}'))],
    ['otherOrigin', (s) => s.write(head('Origin: http://evil.example\r\nContent-Length: 2\r\n\r\n{}'))],
    [
      'slowHeads',
      (s) => {
        const bytes = head('X-Slow: 1\r\n\r\n');
        let at = 0;
        const drip = setInterval(() => {
          if (!running || s.destroyed || at >= bytes.length) return clearInterval(drip);
          s.write(bytes[at++]);
        }, 100);
      },
    ],
    ['huge', (s) => pour(s, head('Content-Length: 734003200\r\n\r\n'), BODY)],
    ['chunked', (s) => pour(s, head('Transfer-Encoding: chunked\r\n\r\n'), CHUNK)],
  ];
  const churn = (async () => {
    for (let round = 0; running; round++) {
      for (const [kind, send] of kinds) {
        if (!running) break;
        sent[kind]++;
        const s = open(send);
        // Churned sockets do not pile up: each lives a few seconds at most.
        setTimeout(() => s.destroy(), 3000);
      }
      await sleep(20);
    }
  })();
  return {
    sent,
    async stop() {
      running = false;
      await churn;
      for (const s of sockets) s.destroy();
      return sent;
    },
  };
}
