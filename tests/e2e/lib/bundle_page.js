// The bundle test page with the page's own modules beside it, real media to carry, and the
// scripted dialogs that answer where the bundle goes and which one is opened.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { ROOT } from './common.js';

const PAGE = path.join(ROOT, 'tests/e2e/desktop/pages/bundle');

// A small PDF with one page of text, laid out as a reader expects.
function pdfBytes() {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    null,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  const stream = 'BT /F1 24 Tf 40 100 Td (Bundled PDF) Tj ET';
  objects[3] = `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`;
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

// Makes the media once per folder: a 200 by 150 picture, a 4-second WebM and the PDF.
export function makeMedia(dir) {
  fs.mkdirSync(dir, { recursive: true });
  execFileSync('convert', ['-size', '200x150', 'gradient:orange-purple', path.join(dir, 'picture.png')]);
  execFileSync('gst-launch-1.0', [
    '-q',
    'videotestsrc',
    'num-buffers=120',
    '!',
    'video/x-raw,width=320,height=240,framerate=30/1',
    '!',
    'vp8enc',
    'deadline=1',
    '!',
    'webmmux',
    '!',
    'filesink',
    `location=${path.join(dir, 'clip.webm')}`,
  ]);
  fs.writeFileSync(path.join(dir, 'doc.pdf'), pdfBytes());
}

// A page folder for one mode, under `base`, with the media from `mediaDir`.
export function bundlePage(base, mode, mediaDir) {
  const page = path.join(base, `page-${mode}`);
  fs.cpSync(PAGE, page, { recursive: true });
  fs.cpSync(path.join(ROOT, 'dist-app/src'), path.join(page, 'src'), { recursive: true });
  fs.cpSync(mediaDir, path.join(page, 'assets'), { recursive: true });
  fs.writeFileSync(path.join(page, 'assets', 'mode.json'), JSON.stringify({ mode }));
  return page;
}

// The scripted answers of the system dialogs, one per dialog in order.
export function dialogScript(base, name, answers) {
  const file = path.join(base, `${name}-dialogs.json`);
  fs.writeFileSync(file, JSON.stringify(answers));
  return file;
}

// A bundle that must be refused: a stored zip whose directory names an entry that leaves its folder.
export function hostileBundle(file) {
  storedZip(file, [
    [
      'manifest.json',
      Buffer.from('{"format":"vantrel-bundle","version":1,"board":"board.json","assets":[],"missing":[]}\n'),
    ],
    ['board.json', Buffer.from('{}\n')],
    ['media/../x', Buffer.from('outside')],
  ]);
}

// Writes `entries` ([name, bytes]) as a zip of stored entries, as bundles are.
export function storedZip(file, entries) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (b) => {
    let c = 0xffffffff;
    for (const x of b) c = crcTable[(c ^ x) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const local = [],
    central = [];
  let offset = 0;
  for (const [name, data] of entries) {
    const n = Buffer.from(name);
    const h = Buffer.alloc(30);
    h.writeUInt32LE(0x04034b50, 0);
    h.writeUInt16LE(20, 4);
    h.writeUInt16LE(0x21, 12);
    h.writeUInt32LE(crc(data), 14);
    h.writeUInt32LE(data.length, 18);
    h.writeUInt32LE(data.length, 22);
    h.writeUInt16LE(n.length, 26);
    const c = Buffer.alloc(46);
    c.writeUInt32LE(0x02014b50, 0);
    c.writeUInt16LE(20, 4);
    c.writeUInt16LE(20, 6);
    c.writeUInt16LE(0x21, 14);
    c.writeUInt32LE(crc(data), 16);
    c.writeUInt32LE(data.length, 20);
    c.writeUInt32LE(data.length, 24);
    c.writeUInt16LE(n.length, 28);
    c.writeUInt32LE(offset, 42);
    local.push(h, n, data);
    central.push(c, n);
    offset += 30 + n.length + data.length;
  }
  const dir = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(offset, 16);
  fs.writeFileSync(file, Buffer.concat([...local, dir, end]));
}

// Every stored blob under a runtime home's media folder.
export function storedBlobs(home) {
  const root = path.join(home, 'media-v1', 'sha256');
  if (!fs.existsSync(root)) return [];
  return fs
    .readdirSync(root)
    .flatMap((d) => fs.readdirSync(path.join(root, d)).map((f) => d + f.replace(/\.blob$/, '')));
}
