// Marks drawn on their own (a standalone SVG) and flattened with their picture into one PNG,
// for the picture export. The palette is read from the page theme at the time of drawing.
import { MARKUP_COLORS, markupElements } from './media-markup-model.js';

const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
const esc = (v) => String(v).replace(/[&<>"']/g, (c) => ESC[c]);

export function readPalette() {
  const doc = globalThis.document;
  const view = globalThis.getComputedStyle;
  if (!doc || typeof view !== 'function') return {};
  const style = view(doc.documentElement);
  const token = (name) => style.getPropertyValue(name).trim();
  const text = style.getPropertyValue('color').trim() || 'currentColor';
  const or = (v) => v || text;
  const palette = {
    ink: or(token('--markup-ink')),
    wash: or(token('--accent')),
    solid: or(token('--text-primary')),
    label: or(token('--text-inverse')),
  };
  for (const c of MARKUP_COLORS) palette[c.id] = or(token(c.token));
  return palette;
}

function styleOf(palette) {
  const p = palette || {};
  const ink = p.ink || 'currentColor';
  const rules = [
    `.mk{stroke:var(--mk,${ink});fill:none;stroke-linecap:round;stroke-linejoin:round}`,
    `.mk-highlight-region{fill:var(--mk,${p.wash || ink});fill-opacity:.28;stroke:none}`,
    `.mk-redaction-region{fill:var(--mk,${p.solid || ink});stroke:none}`,
    `.mk-highlighter{stroke:var(--mk,${p.wash || ink});stroke-opacity:.45}`,
    `.mk-label{fill:var(--mk,${p.label || ink});stroke:none;font-family:sans-serif;font-weight:600}`,
  ];
  for (const c of MARKUP_COLORS) if (p[c.id]) rules.push(`.mk-c-${c.id}{--mk:${p[c.id]}}`);
  return rules.join('');
}

export function overlaySvgSource(objects, W, H, palette) {
  const parts = markupElements(objects, W, H).map((el) => {
    const attrs = Object.entries(el.attrs)
      .map(([k, v]) => ` ${k}="${esc(v)}"`)
      .join('');
    return `<${el.tag} class="${esc(el.cls)}"${attrs}>${esc(el.text)}</${el.tag}>`;
  });
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${W} ${H}" width="${W}" height="${H}">` +
    `<style>${esc(styleOf(palette))}</style>${parts.join('')}</svg>`
  );
}

function loadImage(url) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.decoding = 'async';
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('decode'));
    img.src = url;
  });
}

export async function rasterizeMarkup({ imageUrl, width, height, objects, palette } = {}) {
  const W = Math.max(1, Math.round(Number(width) || 0));
  const H = Math.max(1, Math.round(Number(height) || 0));
  if (!imageUrl) throw new Error('there is no picture to flatten');
  let picture;
  try {
    picture = await loadImage(imageUrl);
  } catch {
    throw new Error('that picture could not be decoded for flattening');
  }
  const canvas = document.createElement('canvas');
  canvas.width = W;
  canvas.height = H;
  const ctx = canvas.getContext('2d');
  ctx.drawImage(picture, 0, 0, W, H);
  const marks = Array.isArray(objects) ? objects : [];
  if (marks.length > 0) {
    const svg = overlaySvgSource(marks, W, H, palette ?? readPalette());
    const url = URL.createObjectURL(new Blob([svg], { type: 'image/svg+xml' }));
    try {
      ctx.drawImage(await loadImage(url), 0, 0, W, H);
    } catch {
      throw new Error('that picture could not be decoded for flattening');
    } finally {
      URL.revokeObjectURL(url);
    }
  }
  const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (!blob) throw new Error('the flattened picture could not be encoded');
  return { blob, width: W, height: H };
}
