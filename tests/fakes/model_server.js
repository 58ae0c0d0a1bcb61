// A fake host of dictation model files, on loopback only, over HTTPS. It serves the files of a
// folder under routes that choose how they arrive, and a plain listener that stands in for a
// proxy and only counts the connections it gets. Prints {"https": port, "proxy": port} first.
//
//   node model_server.js KEY CERT FOLDER
//
//   /ok/NAME      the file, whole
//   /short/NAME   the file one byte short
//   /lenshort/NAME the file one byte short, with a Content-Length one below the whole file's
//   /long/NAME    the file and one byte more, with no Content-Length
//   /missing/NAME 404
//   /slow/NAME    the file in 4 KiB pieces, one every 25 ms
//   /stall/NAME   the first 4 KiB of the file, then nothing until the client goes
//   /redir/NAME   302 to /ok/NAME
//   /changed/NAME the file with its middle byte changed, whole length
//   /reset/NAME   the first half of the file, then the connection drops
//   /plain/NAME   302 to the same file over plain http
//   /private/NAME 302 to a private address
//   /gzip/NAME    the file gzip-coded, labelled so
//   /seen         every request so far and the proxy's connections, as JSON
// The server ends when its standard input closes.
import fs from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import path from 'node:path';
import zlib from 'node:zlib';

const [key, cert, folder] = process.argv.slice(2);
const seen = [];
let proxyConnections = 0;

function route(req, res) {
  const url = new URL(req.url, 'https://x');
  const [, how, name] = url.pathname.split('/');
  seen.push({ path: url.pathname, enc: req.headers['accept-encoding'] || null, ua: req.headers['user-agent'] });
  if (how === 'seen') return res.writeHead(200).end(JSON.stringify({ seen, proxyConnections }));
  const file = name ? path.join(folder, path.basename(decodeURIComponent(name))) : '';
  if (how === 'missing' || !file || !fs.existsSync(file)) return res.writeHead(404).end('gone');
  const bytes = fs.readFileSync(file);
  if (how === 'ok') return res.writeHead(200, { 'Content-Length': bytes.length }).end(bytes);
  if (how === 'short') return res.writeHead(200).end(bytes.subarray(0, bytes.length - 1));
  if (how === 'lenshort')
    return res.writeHead(200, { 'Content-Length': bytes.length - 1 }).end(bytes.subarray(0, bytes.length - 1));
  if (how === 'long') return res.writeHead(200).end(Buffer.concat([bytes, Buffer.from([0])]));
  if (how === 'stall') {
    res.writeHead(200, { 'Content-Length': bytes.length });
    return res.write(bytes.subarray(0, 4096));
  }
  if (how === 'redir') return res.writeHead(302, { Location: `/ok/${name}` }).end();
  if (how === 'changed') {
    const copy = Buffer.from(bytes);
    copy[copy.length >> 1] ^= 1;
    return res.writeHead(200, { 'Content-Length': copy.length }).end(copy);
  }
  if (how === 'reset') {
    res.writeHead(200, { 'Content-Length': bytes.length });
    res.write(bytes.subarray(0, bytes.length >> 1));
    return setTimeout(() => req.socket.destroy(), 50);
  }
  if (how === 'plain')
    return res.writeHead(302, { Location: `http://127.0.0.1:${server.address().port}/ok/${name}` }).end();
  if (how === 'private') return res.writeHead(302, { Location: `https://10.0.0.1/ok/${name}` }).end();
  if (how === 'gzip') return res.writeHead(200, { 'Content-Encoding': 'gzip' }).end(zlib.gzipSync(bytes));
  if (how === 'slow') {
    res.writeHead(200);
    let at = 0;
    const timer = setInterval(() => {
      res.write(bytes.subarray(at, at + 4096));
      at += 4096;
      if (at >= bytes.length) {
        clearInterval(timer);
        res.end();
      }
    }, 25);
    return res.on('close', () => clearInterval(timer));
  }
  return res.writeHead(404).end();
}

const server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, route);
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
