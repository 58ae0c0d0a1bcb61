// Fake-bridge mode: a tiny static server for page modules that need no native side. It serves
// the page folder (and test pages under /__test/) with the app's Content-Security-Policy and
// gives every HTML page the window shell's own bridge script, whose calls are answered here by
// the test instead of the native side. Same global, same envelope, same event delivery.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { ROOT, DIST_APP } from './page_host.js';

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

function cppStrings(file, pattern) {
  const src = fs.readFileSync(path.join(ROOT, file), 'utf8');
  const m = pattern.exec(src);
  if (!m) throw new Error(`cannot find ${pattern} in ${file}`);
  return m[1];
}

// The app's policy, read from the native source so both modes serve the same one.
export const APP_CSP = [
  ...cppStrings('src/host/app_context.cpp', /kContentSecurityPolicy =\s*((?:"[^"]*"\s*)+);/).matchAll(/"([^"]*)"/g),
]
  .map((m) => m[1])
  .join('');

const SHELL_BRIDGE = cppStrings('src/shell/bridge_script.cpp', /R"JS\(([\s\S]*?)\)JS"/);

// The page host's HTTP channel and event stream around the shell's bridge, read from the host's
// source, so the fake mode gives the page exactly what the host does.
const [HOST_CHANNEL, HOST_EVENTS] = [
  ...fs.readFileSync(path.join(ROOT, 'tools/page_host.cpp'), 'utf8').matchAll(/R"JS\(([\s\S]*?)\)JS"/g),
].map((m) => m[1]);
if (HOST_EVENTS === undefined) throw new Error('cannot find the bridge pieces in tools/page_host.cpp');
const BRIDGE = HOST_CHANNEL.replace('@SECRET@', 'fake-native') + SHELL_BRIDGE + HOST_EVENTS;

function withBridge(html) {
  const tag = '<script src="/__vantrel/bridge.js"></script>';
  const at = html.search(/<head[^>]*>/i);
  if (at < 0) return tag + html;
  const close = html.indexOf('>', at) + 1;
  return html.slice(0, close) + tag + html.slice(close);
}

// `answer(call)` answers each call: {value} resolves, {error} rejects, nothing resolves null.
export async function startFakeNative({ pageDir = DIST_APP, testPages, answer = () => undefined } = {}) {
  const calls = [];
  const streams = new Set();
  const headers = {
    'Content-Security-Policy': APP_CSP,
    'Cache-Control': 'no-cache',
    'X-Content-Type-Options': 'nosniff',
  };

  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/__vantrel/bridge.js') {
      res.writeHead(200, { ...headers, 'Content-Type': 'text/javascript' });
      return res.end(BRIDGE);
    }
    if (url.pathname === '/__vantrel/events') {
      res.writeHead(200, { ...headers, 'Content-Type': 'text/event-stream' });
      res.write(': open\n\n');
      streams.add(res);
      req.on('close', () => streams.delete(res));
      return undefined;
    }
    if (url.pathname === '/__vantrel/call' && req.method === 'POST') {
      let body = '';
      req.setEncoding('utf8');
      req.on('data', (d) => (body += d));
      req.on('end', () => {
        const call = JSON.parse(body);
        call.at = Date.now();
        calls.push(call);
        const a = answer(call) || {};
        const envelope = 'error' in a ? { ok: false, error: a.error } : { ok: true, value: a.value ?? null };
        res.writeHead(200, { ...headers, 'Content-Type': 'application/json' });
        res.end(JSON.stringify(envelope));
      });
      return undefined;
    }
    const [root, rel] =
      testPages && url.pathname.startsWith('/__test/')
        ? [testPages, url.pathname.slice('/__test/'.length)]
        : [pageDir, url.pathname.slice(1) || 'index.html'];
    const file = path.resolve(root, decodeURIComponent(rel));
    if (!file.startsWith(path.resolve(root) + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404, headers);
      return res.end('not found');
    }
    const type = TYPES[path.extname(file)] || 'application/octet-stream';
    let bytes = fs.readFileSync(file);
    if (type === 'text/html') bytes = withBridge(bytes.toString('utf8'));
    res.writeHead(200, { ...headers, 'Content-Type': type });
    return res.end(bytes);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/`;
  return {
    url,
    calls,
    problems: (kind) => calls.filter((c) => c.name === 'log_page_problem' && (!kind || c.args.kind === kind)),
    emit(event, payload) {
      const frame = `event: vantrel\ndata: ${JSON.stringify({ event, payload: JSON.stringify(payload) })}\n\n`;
      for (const s of streams) s.write(frame);
      return streams.size > 0;
    },
    streams: () => streams.size,
    close() {
      for (const s of streams) s.end();
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
