// Fake web servers for link downloads, on loopback only: an HTTPS server with the routes the
// download tests need and a plain listener standing in for a proxy, which only counts the
// connections it gets. Prints {"https": port, "proxy": port} as its first line.
//
//   node media_servers.js KEY CERT
import fs from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import zlib from 'node:zlib';

const [key, cert] = process.argv.slice(2).map((p) => fs.readFileSync(p));
const PNG = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  Buffer.from('\0\0\0\x04tEXtGPS!CRC!\0\0\0\x02IDATpxCRC!\0\0\0\0IENDCRC!', 'latin1'),
]);
const WEBM = Buffer.concat([Buffer.from([0x1a, 0x45, 0xdf, 0xa3]), Buffer.from('....V_VP9'), Buffer.alloc(200000, 7)]);
let proxyConnections = 0;
const seen = [];

function route(req, res) {
  const url = new URL(req.url, 'https://x');
  seen.push({
    path: url.pathname,
    ua: req.headers['user-agent'],
    enc: req.headers['accept-encoding'],
    host: req.headers.host,
  });
  const p = url.pathname;
  if (p === '/x.png' || p === '/a/x.png') return res.writeHead(200, { 'Content-Type': 'image/png' }).end(PNG);
  if (p === '/labelled-jpeg.png') return res.writeHead(200, { 'Content-Type': 'image/jpeg' }).end(PNG);
  const redir = /^\/redir\/(\d+)$/.exec(p);
  if (redir) {
    const n = Number(redir[1]);
    return res.writeHead(302, { Location: n === 0 ? '/x.png' : `/redir/${n - 1}` }).end();
  }
  if (p === '/relative') return res.writeHead(301, { Location: 'b/x.png' }).end();
  if (p === '/b/x.png') return res.writeHead(200).end(PNG);
  if (p === '/to-private') return res.writeHead(302, { Location: 'https://127.0.0.2:1/x.png' }).end();
  if (p === '/to-http') return res.writeHead(302, { Location: 'http://media.test/x.png' }).end();
  if (p === '/to-creds') return res.writeHead(302, { Location: 'https://user:pw@media.test/x.png' }).end();
  if (p === '/to-other') return res.writeHead(302, { Location: url.searchParams.get('to') }).end();
  if (p === '/no-location') return res.writeHead(302).end();
  if (p === '/not-modified') return res.writeHead(304).end();
  if (p === '/missing') return res.writeHead(404).end('gone');
  if (p === '/too-long') {
    res.writeHead(200, { 'Content-Length': '67108865', 'Content-Type': 'video/webm' });
    return res.write(WEBM.subarray(0, 1000));
  }
  if (p === '/endless') {
    res.writeHead(200, { 'Content-Type': 'video/webm' });
    res.write(WEBM);
    const block = Buffer.alloc(1 << 20, 1);
    const pump = () => {
      while (res.write(block)) {}
      res.once('drain', pump);
    };
    res.on('close', () => res.removeAllListeners('drain'));
    return pump();
  }
  if (p === '/slow-head') return undefined; // never answers
  if (p === '/slow-body') {
    res.writeHead(200, { 'Content-Type': 'video/webm' });
    res.write(WEBM.subarray(0, 100000));
    const t = setInterval(() => res.write(Buffer.alloc(10, 1)), 100);
    return res.on('close', () => clearInterval(t));
  }
  if (p === '/broken') {
    res.writeHead(200, { 'Content-Type': 'video/webm', 'Content-Length': String(WEBM.length * 2) });
    res.write(WEBM);
    return setTimeout(() => res.socket.destroy(), 50);
  }
  if (p === '/video') return res.writeHead(200, { 'Content-Type': 'video/webm' }).end(WEBM);
  if (p === '/gzip') {
    return res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Encoding': 'gzip' }).end(zlib.gzipSync(PNG));
  }
  if (p === '/doc')
    return res.writeHead(200, { 'Content-Type': 'application/zip' }).end(Buffer.from('PK\x03\x04 a document'));
  if (p === '/seen')
    return res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ seen, proxyConnections }));
  return res.writeHead(404).end();
}

const server = https.createServer({ key, cert }, route);
const proxy = net.createServer((socket) => {
  proxyConnections += 1;
  socket.destroy();
});
server.listen(0, '127.0.0.1', () => {
  proxy.listen(0, '127.0.0.1', () => {
    process.stdout.write(JSON.stringify({ https: server.address().port, proxy: proxy.address().port }) + '\n');
  });
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
