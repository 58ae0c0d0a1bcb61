// The renderer's line layers: SVG roots inside the world, their lines in board units.
//
// In the window the engine repaints a layer's box together with all that overflows it. A layer
// of one pixel at the board's origin had any change to its lines, on screen or off, repaint the
// view between the origin and the lines: a band of lines added off screen at rest took 40 to
// 45 ms a frame, against 16 with the layer's box where its lines are. So each layer has a box
// around what it paints, and a layer painted again keeps the path elements whose markup did
// not change: the engine then repaints only where lines changed, not the whole view.

const SVG_NS = 'http://www.w3.org/2000/svg';

/** A line layer: an SVG root of the class given, hidden from assistive technology. */
export function svgLayer(doc, className) {
  const svg = doc.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('class', className);
  svg.setAttribute('aria-hidden', 'true');
  return svg;
}

/**
 * Gives a layer the box `r` ({x0, y0, x1, y1}, board units) with a view box of the same
 * rectangle, so its lines stay where the board puts them; lines past the box still show. A box
 * the layer already has is left alone: moving it repaints both places.
 */
export function boxLayer(svg, r) {
  // whole board units: the engine snaps a box to whole pixels, and a box off them would shift
  // every line by the part of a pixel it was off
  const x0 = Math.floor(r.x0);
  const y0 = Math.floor(r.y0);
  const w = Math.ceil(r.x1) - x0;
  const h = Math.ceil(r.y1) - y0;
  if (!(w > 0 && h > 0)) return;
  const viewBox = `${x0} ${y0} ${w} ${h}`;
  if (svg.getAttribute('viewBox') === viewBox) return;
  Object.assign(svg.style, { left: `${x0}px`, top: `${y0}px`, width: `${w}px`, height: `${h}px` });
  svg.setAttribute('viewBox', viewBox);
  svg.setAttribute('preserveAspectRatio', 'none');
}

// the markup each path element of a layer was made from
const markupOf = new WeakMap();

// The layer set to its markup whole; each child remembers its markup when there is one a child.
function setWhole(svg, markups) {
  svg.innerHTML = markups.join('');
  const made = svg.children;
  if (made.length === markups.length) markups.forEach((m, i) => markupOf.set(made[i], m));
}

/**
 * Sets a layer's children to the elements of `markups` (one element's markup each, in order),
 * keeping every child already made from the same markup where the order allows it. The layer
 * ends as setting its markup whole would leave it.
 */
export function patchLayer(svg, markups) {
  const old = [...svg.children];
  const at = new Map(); // markup -> indexes of the children made from it, in order
  old.forEach((el, i) => {
    const m = markupOf.get(el);
    if (m === undefined) return;
    if (!at.has(m)) at.set(m, []);
    at.get(m).push(i);
  });
  const kept = new Set();
  let last = -1;
  // each entry: a child kept, or the markup of one to make
  const plan = markups.map((m) => {
    const list = at.get(m);
    while (list?.length) {
      const i = list.shift();
      if (i > last) {
        last = i;
        kept.add(i);
        return old[i];
      }
    }
    return m;
  });
  // nothing kept (a change of scale makes every square anew): the markup set whole is quicker
  if (!kept.size) return setWhole(svg, markups);
  old.forEach((el, i) => {
    if (!kept.has(i)) el.remove();
  });
  const fresh = plan.filter((x) => typeof x === 'string');
  if (!fresh.length) return;
  const made = svg.ownerDocument.createElementNS(SVG_NS, 'svg');
  made.innerHTML = fresh.join('');
  const els = [...made.children];
  // markup that is not one element each: the layer is set whole
  if (els.length !== fresh.length) return setWhole(svg, markups);
  let prev = null;
  let k = 0;
  for (const x of plan) {
    let el = x;
    if (typeof x === 'string') {
      el = els[k++];
      markupOf.set(el, x);
      if (prev) prev.after(el);
      else svg.prepend(el);
    }
    prev = el;
  }
}
