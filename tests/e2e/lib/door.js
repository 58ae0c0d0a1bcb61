// What the door tests share: raw HTTP exchanges byte for byte, the door's secrets as the test
// switch writes them, door calls, and MCP clients of the real SDK over HTTP and stdio.
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { spawn } from 'node:child_process';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

import { APP_EXE, waitFor } from './common.js';

export const DESKTOP_AI_PORT = 8791;
export const HANDLE = 'dh-0123456789abcdef0123456789abcdef01234567';
export const INVITE = 'van-claim-test-invite';

// Sends `bytes` on a fresh connection and reads until the peer closes.
export function rawExchange(port, bytes, { timeoutMs = 15000, halfClose = false } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    const chunks = [];
    const timer = setTimeout(() => {
      socket.destroy();
      reject(new Error(`no answer within ${timeoutMs} ms`));
    }, timeoutMs);
    socket.on('connect', () => {
      socket.write(bytes);
      if (halfClose) socket.end();
    });
    socket.on('data', (d) => chunks.push(d));
    socket.on('error', () => {});
    socket.on('close', () => {
      clearTimeout(timer);
      const raw = Buffer.concat(chunks).toString('utf8');
      const brk = raw.indexOf('\r\n\r\n');
      const head = brk < 0 ? raw : raw.slice(0, brk);
      resolve({
        raw,
        head,
        status: Number(/^HTTP\/1\.1 (\d{3})/.exec(raw)?.[1] ?? 0),
        body: brk < 0 ? '' : raw.slice(brk + 4),
      });
    });
  });
}

// The port and tokens the test switch writes; waits until the bridge child's admin token is in.
export async function readSecrets(file, ms = 20000) {
  return waitFor(
    () => {
      try {
        const s = JSON.parse(fs.readFileSync(file, 'utf8'));
        return s.admin ? s : null;
      } catch {
        return null;
      }
    },
    ms,
    `the door's secrets in ${file}`,
  );
}

export async function doorCall(secrets, verb, args) {
  const body = JSON.stringify(args === undefined ? { verb } : { verb, args });
  const r = await rawExchange(
    secrets.port,
    `POST /door HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ${secrets.door}\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`,
    { timeoutMs: 150000 },
  );
  return JSON.parse(r.body);
}

export async function healthOf(port = DESKTOP_AI_PORT) {
  try {
    const r = await rawExchange(port, 'GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n', { timeoutMs: 2000 });
    return r.status === 200 ? JSON.parse(r.body) : null;
  } catch {
    return null;
  }
}

export async function httpMcpClient(url = `http://127.0.0.1:${DESKTOP_AI_PORT}/mcp`) {
  const client = new Client({ name: 'vantrel-e2e', title: 'Vantrel\ttest client', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(url)));
  return client;
}

export async function stdioMcpClient(secrets) {
  const client = new Client({ name: 'vantrel-e2e-stdio', version: '1.0.0' });
  const transport = new StdioClientTransport({
    command: APP_EXE,
    args: ['--resident-mcp-stdio'],
    env: { VANTREL_RESIDENT_MCP_PORT: String(secrets.port), VANTREL_RESIDENT_MCP_TOKEN: secrets.bridge },
    stderr: 'pipe',
  });
  await client.connect(transport);
  return client;
}

// The stdio bridge as a plain child: write lines, read answer lines.
export function rawBridge(secrets) {
  const proc = spawn(APP_EXE, ['--resident-mcp-stdio'], {
    env: { VANTREL_RESIDENT_MCP_PORT: String(secrets.port), VANTREL_RESIDENT_MCP_TOKEN: secrets.bridge },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  proc.stdout.on('data', (d) => (out += d));
  proc.stderr.on('data', (d) => (err += d));
  const exit = new Promise((resolve) => proc.on('exit', (code) => resolve(code)));
  return {
    proc,
    exit,
    write: (text) => new Promise((resolve) => proc.stdin.write(text, resolve)),
    end: () => proc.stdin.end(),
    lines: () => out.split('\n').filter(Boolean),
    stderr: () => err,
    async waitLines(n, ms = 20000) {
      return waitFor(() => (this.lines().length >= n ? this.lines() : null), ms, `${n} lines from the bridge`);
    },
  };
}

// Holds a port with a plain HTTP server that is not Vantrel's.
// A server an earlier case started may still be ending as it lets go of the port, so a taken
// port is tried again for a while before the hold is given up.
export async function holdPort(port, patienceMs = 10000) {
  const until = Date.now() + patienceMs;
  for (;;) {
    try {
      return await new Promise((resolve, reject) => {
        const server = http.createServer((req, res) => {
          res.writeHead(404, { 'content-type': 'text/plain' });
          res.end('somebody else');
        });
        server.on('error', reject);
        server.listen(port, '127.0.0.1', () => resolve(server));
      });
    } catch (err) {
      if (err.code !== 'EADDRINUSE' || Date.now() > until) throw err;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
}

// The local addresses a port is listened on, from the kernel's own table.
export function listeners(port) {
  const hex = port.toString(16).toUpperCase().padStart(4, '0');
  const out = [];
  for (const file of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text = '';
    try {
      text = fs.readFileSync(file, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f.length > 3 && f[3] === '0A' && f[1].endsWith(`:${hex}`)) out.push(f[1].split(':')[0]);
    }
  }
  return out;
}
