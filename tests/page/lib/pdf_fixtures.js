// Small PDFs made for tests: plain page trees, inherited boxes and rotations, and documents whose
// pages live only in compressed object streams.
import zlib from 'node:zlib';

export function plainPdf({ pages = [[612, 792]], count = null, rotate = [], inheritBox = null } = {}) {
  const objs = [];
  objs.push('<< /Type /Catalog /Pages 2 0 R >>');
  const kids = pages.map((_, i) => `${3 + i} 0 R`).join(' ');
  const box = inheritBox ? ` /MediaBox [0 0 ${inheritBox[0]} ${inheritBox[1]}]` : '';
  objs.push(`<< /Type /Pages /Kids [${kids}] /Count ${count ?? pages.length}${box} >>`);
  pages.forEach((p, i) => {
    const own = p ? ` /MediaBox [0 0 ${p[0]} ${p[1]}]` : '';
    const rot = rotate[i] ? ` /Rotate ${rotate[i]}` : '';
    objs.push(`<< /Type /Page /Parent 2 0 R${own}${rot} >>`);
  });
  let out = '%PDF-1.4\n';
  objs.forEach((body, i) => {
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  out += 'trailer << /Root 1 0 R >>\n%%EOF\n';
  return Buffer.from(out, 'latin1');
}

// Every object but the stream itself sits in one compressed object stream.
export function compressedPdf({
  pages = [
    [595, 842],
    [842, 595],
  ],
  pad = 0,
} = {}) {
  const inner = [];
  inner.push([1, '<< /Type /Catalog /Pages 2 0 R >>']);
  inner.push([2, `<< /Type /Pages /Kids [${pages.map((_, i) => `${3 + i} 0 R`).join(' ')}] /Count ${pages.length} >>`]);
  pages.forEach((p, i) => inner.push([3 + i, `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${p[0]} ${p[1]}] >>`]));
  let bodies = '';
  const table = [];
  for (const [num, body] of inner) {
    table.push(`${num} ${bodies.length}`);
    bodies += `${body} `;
  }
  const head = `${table.join(' ')} `;
  const data = zlib.deflateSync(Buffer.from(head + bodies + 'x'.repeat(pad), 'latin1'));
  const streamNum = 3 + pages.length;
  const dict = `<< /Type /ObjStm /N ${inner.length} /First ${head.length} /Length ${data.length} /Filter /FlateDecode >>`;
  return Buffer.concat([
    Buffer.from(`%PDF-1.5\n${streamNum} 0 obj\n${dict}\nstream\r\n`, 'latin1'),
    data,
    Buffer.from('\r\nendstream\nendobj\ntrailer << /Root 1 0 R >>\n%%EOF\n', 'latin1'),
  ]);
}

// Pages that show their own number in large letters and a band at their own height, so a
// screenshot tells which page is drawn. A hostile one (`script`, `link`) also carries an open
// action of document JavaScript and a link over its whole first page.
export function numberedPdf(count = 3, { script = null, link = null } = {}) {
  const objs = ['<< /Type /Catalog /Pages 2 0 R >>'];
  const pageNums = [];
  const font = 3 + count * 2;
  const extra = font + 1;
  for (let i = 0; i < count; i++) pageNums.push(3 + i * 2);
  if (script !== null) objs[0] = `<< /Type /Catalog /Pages 2 0 R /OpenAction ${extra} 0 R >>`;
  objs.push(`<< /Type /Pages /Kids [${pageNums.map((n) => `${n} 0 R`).join(' ')}] /Count ${count} >>`);
  for (let i = 0; i < count; i++) {
    // A black band whose height says the page too, so pages differ at any size.
    const text = `0 0 0 rg 40 ${600 - i * 220} 532 160 re f BT /F1 120 Tf 60 ${420 - i * 220 + 300 * (i > 0)} Td (Page ${i + 1}) Tj ET`;
    const annots = link !== null && i === 0 ? ` /Annots [${extra + 1} 0 R]` : '';
    objs.push(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${4 + i * 2} 0 R${annots} >>`,
    );
    objs.push(`<< /Length ${text.length} >>\nstream\n${text}\nendstream`);
  }
  objs.push('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>');
  const escape = (t) => t.replace(/[\\()]/g, (c) => `\\${c}`);
  if (script !== null || link !== null) objs.push(`<< /Type /Action /S /JavaScript /JS (${escape(script ?? '')}) >>`);
  if (link !== null)
    objs.push(
      `<< /Type /Annot /Subtype /Link /Rect [0 0 612 792] /Border [0 0 0] /A << /S /URI /URI (${escape(link)}) >> >>`,
    );
  let out = '%PDF-1.4\n';
  const offsets = [];
  objs.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, '0')} 00000 n \n`;
  out += `trailer << /Size ${objs.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

// A PDF whose opening runs `app.alert(1)` when a viewer runs its scripts, and whose first page
// is one link to `uri`.
export const hostilePdf = (uri, count = 2) => numberedPdf(count, { script: 'app.alert(1)', link: uri });

// One page that is a single link to `uri`: what a PDF carries to make whatever shows it send a
// request.
export const linkedPdf = (uri) => numberedPdf(1, { link: uri });

// One page showing one picture stream (`data`, `filter`, w × h pixels) over the whole page.
export function picturePdf(data, filter, w, h) {
  const content = `q 612 0 0 792 0 0 cm /Im1 Do Q`;
  const parts = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
  ];
  const head = `<< /Type /XObject /Subtype /Image /Width ${w} /Height ${h} /Filter /${filter} /Length ${data.length} >>\nstream\n`;
  const chunks = [];
  const offsets = [];
  let length = 0;
  const put = (b) => {
    chunks.push(b);
    length += b.length;
  };
  put(Buffer.from('%PDF-1.5\n', 'latin1'));
  parts.forEach((body, i) => {
    offsets.push(length);
    put(Buffer.from(`${i + 1} 0 obj\n${body}\nendobj\n`, 'latin1'));
  });
  offsets.push(length);
  put(Buffer.from(`5 0 obj\n${head}`, 'latin1'));
  put(data);
  put(Buffer.from('\nendstream\nendobj\n', 'latin1'));
  const xref = length;
  let tail = `xref\n0 6\n0000000000 65535 f \n`;
  for (const o of offsets) tail += `${String(o).padStart(10, '0')} 00000 n \n`;
  tail += `trailer << /Size 6 /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  put(Buffer.from(tail, 'latin1'));
  return Buffer.concat(chunks);
}
