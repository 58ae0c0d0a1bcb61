// Pixels of a PNG (screenshots of Chromium and of the window), and the contrast of colours as
// WCAG measures it: where the accessibility engine cannot see (sliders, check boxes, filtered or
// engine-drawn parts), the contrast is taken from what is on the screen.
import zlib from 'node:zlib';

/** {width, height, at(x, y) -> [r, g, b]} of an 8-bit, non-interlaced PNG. */
export function decodePng(buf) {
  let at = 8;
  let ihdr = null;
  let palette = null;
  const idat = [];
  while (at < buf.length) {
    const len = buf.readUInt32BE(at);
    const type = buf.toString('latin1', at + 4, at + 8);
    const data = buf.subarray(at + 8, at + 8 + len);
    if (type === 'IHDR')
      ihdr = {
        width: data.readUInt32BE(0),
        height: data.readUInt32BE(4),
        depth: data[8],
        colour: data[9],
        interlace: data[12],
      };
    else if (type === 'PLTE') palette = data;
    else if (type === 'IDAT') idat.push(data);
    at += 12 + len;
  }
  if (!ihdr || ihdr.depth !== 8 || ihdr.interlace !== 0) throw new Error(`unsupported PNG ${JSON.stringify(ihdr)}`);
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[ihdr.colour];
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = ihdr.width * channels;
  const out = Buffer.alloc(ihdr.height * stride);
  for (let y = 0; y < ihdr.height; y += 1) {
    const filter = raw[y * (stride + 1)];
    for (let i = 0; i < stride; i += 1) {
      const x = raw[y * (stride + 1) + 1 + i];
      const a = i >= channels ? out[y * stride + i - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + i] : 0;
      const c = y > 0 && i >= channels ? out[(y - 1) * stride + i - channels] : 0;
      const p = a + b - c;
      const pa = Math.abs(p - a);
      const pb = Math.abs(p - b);
      const pc = Math.abs(p - c);
      const paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      out[y * stride + i] = (x + [0, a, b, (a + b) >> 1, paeth][filter]) & 0xff;
    }
  }
  return {
    width: ihdr.width,
    height: ihdr.height,
    at(x, y) {
      const i = Math.round(y) * stride + Math.round(x) * channels;
      if (ihdr.colour === 3) return [...palette.subarray(out[i] * 3, out[i] * 3 + 3)];
      if (channels <= 2) return [out[i], out[i], out[i]];
      return [out[i], out[i + 1], out[i + 2]];
    },
  };
}

const linear = (c) => {
  const v = c / 255;
  return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
};
export const luminance = ([r, g, b]) => 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
export function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/** The most frequent colour of the pixels in a box {x, y, w, h}: a part's own ground. */
export function commonColour(img, box) {
  const counts = new Map();
  for (let y = Math.ceil(box.y); y < box.y + box.h; y += 1) {
    for (let x = Math.ceil(box.x); x < box.x + box.w; x += 1) {
      const k = img.at(x, y).join(',');
      counts.set(k, (counts.get(k) ?? 0) + 1);
    }
  }
  return [...counts]
    .sort((a, b) => b[1] - a[1])[0][0]
    .split(',')
    .map(Number);
}

/** The strongest contrast any pixel of the box has against `ground`. */
export function strongestAgainst(img, box, ground) {
  let best = 1;
  for (let y = Math.ceil(box.y); y < box.y + box.h; y += 1) {
    for (let x = Math.ceil(box.x); x < box.x + box.w; x += 1) best = Math.max(best, contrast(img.at(x, y), ground));
  }
  return best;
}
