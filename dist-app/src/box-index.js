// A uniform grid over axis-aligned boxes that may move. A query answers every
// box whose cells meet the query's cells: a superset of the boxes that touch
// it, which callers then test exactly. Boxes spanning many cells are kept in
// one side list that every query sees, so one huge card cannot flood the grid.

const CELL_LIMIT = 1 << 25;
const KEY_SPAN = 2 ** 26;

function cellOf(v, cell) {
  const c = Math.floor(v / cell);
  if (!(c > -CELL_LIMIT)) return -CELL_LIMIT; // NaN lands here too
  return c < CELL_LIMIT ? c : CELL_LIMIT;
}

/** A cell size for a set of boxes: about twice a typical side plus the reach. */
export function cellSizeFor(boxes, reach = 0) {
  if (!boxes.length) return 256;
  const sides = [];
  const step = Math.max(1, Math.floor(boxes.length / 512));
  for (let i = 0; i < boxes.length; i += step) {
    const b = boxes[i];
    const s = Math.max(b.w, b.h);
    if (Number.isFinite(s) && s > 0) sides.push(s);
  }
  if (!sides.length) return 256;
  sides.sort((a, b) => a - b);
  const typical = sides[Math.floor(sides.length / 2)];
  return Math.max(16, 2 * typical + Math.max(0, reach));
}

export function createBoxIndex(cellSize, { bigCells = 64 } = {}) {
  const cell = Number.isFinite(cellSize) && cellSize > 0 ? cellSize : 256;
  const cells = new Map();
  const big = new Set();
  // per handle: cell range [x0, y0, x1, y1] or none
  const ranges = new Map();
  let stamp = 0;
  const seen = new Map();

  function rangeOf(minx, miny, maxx, maxy) {
    return [cellOf(minx, cell), cellOf(miny, cell), cellOf(maxx, cell), cellOf(maxy, cell)];
  }

  function isBig(r) {
    return (r[2] - r[0] + 1) * (r[3] - r[1] + 1) > bigCells;
  }

  function place(handle, r) {
    if (isBig(r)) {
      big.add(handle);
      return;
    }
    for (let cx = r[0]; cx <= r[2]; cx++) {
      for (let cy = r[1]; cy <= r[3]; cy++) {
        const key = cx * KEY_SPAN + cy;
        let list = cells.get(key);
        if (!list) cells.set(key, (list = []));
        list.push(handle);
      }
    }
  }

  function unplace(handle, r) {
    if (isBig(r)) {
      big.delete(handle);
      return;
    }
    for (let cx = r[0]; cx <= r[2]; cx++) {
      for (let cy = r[1]; cy <= r[3]; cy++) {
        const key = cx * KEY_SPAN + cy;
        const list = cells.get(key);
        if (!list) continue;
        const at = list.indexOf(handle);
        if (at < 0) continue;
        list[at] = list[list.length - 1];
        list.pop();
        if (!list.length) cells.delete(key);
      }
    }
  }

  function insert(handle, minx, miny, maxx, maxy) {
    if (ranges.has(handle)) remove(handle);
    const r = rangeOf(minx, miny, maxx, maxy);
    ranges.set(handle, r);
    place(handle, r);
  }

  function remove(handle) {
    const r = ranges.get(handle);
    if (!r) return;
    unplace(handle, r);
    ranges.delete(handle);
  }

  function update(handle, minx, miny, maxx, maxy) {
    const old = ranges.get(handle);
    const r = rangeOf(minx, miny, maxx, maxy);
    if (old && old[0] === r[0] && old[1] === r[1] && old[2] === r[2] && old[3] === r[3]) return;
    if (old) unplace(handle, old);
    ranges.set(handle, r);
    place(handle, r);
  }

  /** Calls visit(handle) once for every candidate box; stops early when visit answers true. */
  function query(minx, miny, maxx, maxy, visit) {
    stamp++;
    for (const h of big) {
      seen.set(h, stamp);
      if (visit(h) === true) return true;
    }
    const r = rangeOf(minx, miny, maxx, maxy);
    const wide = (r[2] - r[0] + 1) * (r[3] - r[1] + 1);
    if (wide > cells.size) {
      // a query larger than the grid itself: walk the occupied cells instead
      for (const list of cells.values()) {
        for (const h of list) {
          if (seen.get(h) === stamp) continue;
          seen.set(h, stamp);
          if (visit(h) === true) return true;
        }
      }
      return false;
    }
    for (let cx = r[0]; cx <= r[2]; cx++) {
      for (let cy = r[1]; cy <= r[3]; cy++) {
        const list = cells.get(cx * KEY_SPAN + cy);
        if (!list) continue;
        for (const h of list) {
          if (seen.get(h) === stamp) continue;
          seen.set(h, stamp);
          if (visit(h) === true) return true;
        }
      }
    }
    return false;
  }

  return { insert, update, remove, query, cellSize: cell };
}
