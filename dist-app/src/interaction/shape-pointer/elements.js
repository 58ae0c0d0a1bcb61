// The elements the shape pointer draws over the board: the ghost of a shape being inserted, the
// selection frame with its grips, the rotate badge and the lock badge.

import { shapeHandleAnchors } from '../shape-geometry.js';
import { icon } from '../../chrome/chrome-icons.js';

const ROTATE_PATH = 'M12 4A8 8 0 1 1 4 12M9.2 1.6L12 4L9.2 6.4';
const SVG_NS = 'http://www.w3.org/2000/svg';

function hiddenElement(page, tag, cls) {
  const el = page.createElement(tag);
  el.className = cls;
  el.hidden = true;
  return el;
}

function rotateBadge(page) {
  const rotate = hiddenElement(page, 'div', 'shape-rotate');
  const svg = page.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('fill', 'none');
  svg.setAttribute('stroke', 'currentColor');
  svg.setAttribute('stroke-width', '1.6');
  svg.setAttribute('stroke-linecap', 'round');
  svg.setAttribute('stroke-linejoin', 'round');
  const path = page.createElementNS(SVG_NS, 'path');
  path.setAttribute('d', ROTATE_PATH);
  svg.append(path);
  rotate.append(svg);
  return rotate;
}

// Makes the elements into the shape pointer's record and puts them on the board's world layer.
export function buildShapeElements(sh) {
  const { page } = sh;
  sh.ghostSvg = page.createElementNS(SVG_NS, 'svg');
  sh.ghostSvg.setAttribute('class', 'shape-ghost-layer');
  sh.ghostSvg.setAttribute(
    'style',
    'position:absolute;left:0;top:0;overflow:visible;width:1px;height:1px;pointer-events:none',
  );
  sh.ghost = page.createElementNS(SVG_NS, 'path');
  sh.ghost.setAttribute('class', 'shape-ghost');
  sh.ghost.style.display = 'none';
  sh.ghostSvg.append(sh.ghost);
  sh.frame = hiddenElement(page, 'div', 'shape-frame');
  sh.grips = shapeHandleAnchors({ w: 0, h: 0 }, 'rectangle').map((h) => {
    const g = hiddenElement(page, 'div', 'shape-grip');
    g.hidden = false;
    g.dataset.handle = h.handle;
    g.dataset.kind = h.kind;
    sh.frame.append(g);
    return g;
  });
  sh.rotate = rotateBadge(page);
  sh.lock = hiddenElement(page, 'div', 'shape-lock');
  sh.lock.append(icon('pin', { doc: page }));
  sh.extras = [];
  sh.world.append(sh.ghostSvg, sh.frame, sh.rotate, sh.lock);
}
