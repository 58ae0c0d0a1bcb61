// A uniform grid over axis-aligned boxes that may move. A query answers every
// box whose cells meet the query's cells: a superset of the boxes that touch
// it, which callers then test exactly. Boxes spanning many cells are kept in
// one side list that every query sees, so one huge card cannot flood the grid.
// A query over many cells (a far view over a sparse board: thousands of empty
// cells to look up) goes through blocks of cells instead, each listing the
// boxes in it.

const CELL_LIMIT = 1 << 25;

function cellOf(v, cell) {
  const c = Math.floor(v / cell);
  if (!(c > -CELL_LIMIT)) return -CELL_LIMIT; // NaN lands here too
  return c < CELL_LIMIT ? c : CELL_LIMIT;
}

// Cells 32768 apart share a key. That only adds far-away candidates, which
// callers test exactly anyway, and it keeps keys small integers, which the
// engine hashes without allocating.
const keyOf = (cx, cy) => ((cx & 0x7fff) << 15) | (cy & 0x7fff);

// A block is BLOCK × BLOCK cells; a query over more cells than this many blocks hold goes
// through the blocks.
const BLOCK_SHIFT = 5;
const BLOCK_QUERY_CELLS = 4 << (2 * BLOCK_SHIFT);

function typicalSide(boxes, key) {
  const sides = [];
  const step = Math.max(1, Math.floor(boxes.length / 512));
  for (let i = 0; i < boxes.length; i += step) {
    const s = boxes[i][key];
    if (Number.isFinite(s) && s > 0) sides.push(s);
  }
  if (!sides.length) return 128;
  sides.sort((a, b) => a - b);
  return sides[Math.floor(sides.length / 2)];
}

/**
 * Cell sizes {x, y} for a set of boxes: a typical width and height plus the
 * reach, so a typical box meets about two cells each way.
 */
export function cellSizeFor(boxes, reach = 0) {
  const r = Math.max(0, Number.isFinite(reach) ? reach : 0);
  return { x: Math.max(16, typicalSide(boxes, 'w') + r), y: Math.max(16, typicalSide(boxes, 'h') + r) };
}

const usableCell = (v) => (Number.isFinite(v) && v > 0 ? v : 256);

/**
 * `cellSize` is one number or {x, y}. Handles are small whole numbers (list
 * positions), which lets the index keep its per-handle state in arrays.
 *
 * Every insert or update stamps the cells the box now covers with a rising
 * clock, so a caller can ask whether anything arrived near a box since a
 * given time (quietSince) without looking at the boxes themselves.
 */
export function createBoxIndex(cellSize, { bigCells = 64 } = {}) {
  const cellX = usableCell(typeof cellSize === 'object' && cellSize ? cellSize.x : cellSize);
  const cellY = usableCell(typeof cellSize === 'object' && cellSize ? cellSize.y : cellSize);
  const cells = new Map(); // key -> {items, time}
  const blocks = new Map(); // block key -> Set of handles whose cells meet the block
  const big = new Set();
  let capacity = 0;
  let ranges = new Int32Array(0); // x0, y0, x1, y1 per handle
  let present = new Uint8Array(0);
  let seen = new Uint32Array(0);
  let stamp = 0;
  let clock = 0;
  let bigTime = 0;

  function grow(handle) {
    if (handle < capacity) return;
    const next = Math.max(handle + 1, capacity * 2, 64);
    const r = new Int32Array(next * 4);
    r.set(ranges);
    ranges = r;
    const p = new Uint8Array(next);
    p.set(present);
    present = p;
    const s2 = new Uint32Array(next);
    s2.set(seen);
    seen = s2;
    capacity = next;
  }

  const isBig = (x0, y0, x1, y1) => (x1 - x0 + 1) * (y1 - y0 + 1) > bigCells;

  function eachBlock(x0, y0, x1, y1, fn) {
    for (let bx = x0 >> BLOCK_SHIFT; bx <= x1 >> BLOCK_SHIFT; bx++) {
      for (let by = y0 >> BLOCK_SHIFT; by <= y1 >> BLOCK_SHIFT; by++) fn(keyOf(bx, by));
    }
  }

  function place(handle, x0, y0, x1, y1) {
    if (isBig(x0, y0, x1, y1)) {
      big.add(handle);
      bigTime = clock;
      return;
    }
    eachBlock(x0, y0, x1, y1, (key) => {
      let block = blocks.get(key);
      if (!block) blocks.set(key, (block = new Set()));
      block.add(handle);
    });
    for (let cx = x0; cx <= x1; cx++) {
      for (let cy = y0; cy <= y1; cy++) {
        const key = keyOf(cx, cy);
        let cell = cells.get(key);
        if (!cell) cells.set(key, (cell = { items: [], time: 0 }));
        cell.items.push(handle);
        cell.time = clock;
      }
    }
  }

  function unplace(handle) {
    const o = handle * 4;
    const [x0, y0, x1, y1] = [ranges[o], ranges[o + 1], ranges[o + 2], ranges[o + 3]];
    if (isBig(x0, y0, x1, y1)) {
      big.delete(handle);
      return;
    }
    eachBlock(x0, y0, x1, y1, (key) => {
      const block = blocks.get(key);
      if (!block) return;
      block.delete(handle);
      if (!block.size) blocks.delete(key);
    });
    for (let cx = x0; cx <= x1; cx++) {
      for (let cy = y0; cy <= y1; cy++) {
        const key = keyOf(cx, cy);
        const cell = cells.get(key);
        if (!cell) continue;
        const list = cell.items;
        const at = list.indexOf(handle);
        if (at < 0) continue;
        list[at] = list[list.length - 1];
        list.pop();
        // a box leaving can bring nothing closer, so an empty cell may go
        if (!list.length) cells.delete(key);
      }
    }
  }

  function stampCells(x0, y0, x1, y1) {
    if (isBig(x0, y0, x1, y1)) {
      bigTime = clock;
      return;
    }
    for (let cx = x0; cx <= x1; cx++) {
      for (let cy = y0; cy <= y1; cy++) {
        const cell = cells.get(keyOf(cx, cy));
        if (cell) cell.time = clock;
      }
    }
  }

  /** Adds the box or moves it to its new place. */
  function update(handle, minx, miny, maxx, maxy) {
    grow(handle);
    clock++;
    const x0 = cellOf(minx, cellX);
    const y0 = cellOf(miny, cellY);
    const x1 = cellOf(maxx, cellX);
    const y1 = cellOf(maxy, cellY);
    const o = handle * 4;
    if (present[handle]) {
      if (ranges[o] === x0 && ranges[o + 1] === y0 && ranges[o + 2] === x1 && ranges[o + 3] === y1) {
        stampCells(x0, y0, x1, y1);
        return;
      }
      unplace(handle);
    }
    ranges[o] = x0;
    ranges[o + 1] = y0;
    ranges[o + 2] = x1;
    ranges[o + 3] = y1;
    present[handle] = 1;
    place(handle, x0, y0, x1, y1);
  }

  function remove(handle) {
    if (handle >= capacity || !present[handle]) return;
    clock++;
    unplace(handle);
    present[handle] = 0;
  }

  /** Whether no box was added or moved into the cells of `handle` after `time`. */
  function quietSince(handle, time) {
    if (handle >= capacity || !present[handle] || bigTime > time) return false;
    const o = handle * 4;
    const [x0, y0, x1, y1] = [ranges[o], ranges[o + 1], ranges[o + 2], ranges[o + 3]];
    if (isBig(x0, y0, x1, y1)) return false;
    for (let cx = x0; cx <= x1; cx++) {
      for (let cy = y0; cy <= y1; cy++) {
        const cell = cells.get(keyOf(cx, cy));
        if (cell && cell.time > time) return false;
      }
    }
    return true;
  }

  function mark(h, out) {
    if (seen[h] === stamp) return;
    seen[h] = stamp;
    out.push(h);
  }

  /** Fills `out` with every candidate handle for the box, each once; answers `out`. */
  function collect(minx, miny, maxx, maxy, out = []) {
    out.length = 0;
    stamp++;
    if (stamp === 0xffffffff) {
      seen.fill(0);
      stamp = 1;
    }
    // walking even an empty set makes an iterator, which cost this hot query a third of its time
    if (big.size) for (const h of big) mark(h, out);
    const x0 = cellOf(minx, cellX);
    const y0 = cellOf(miny, cellY);
    const x1 = cellOf(maxx, cellX);
    const y1 = cellOf(maxy, cellY);
    // only boxes whose cells meet the query's: cells and blocks far apart share keys
    const meets = (h) => {
      const o = h * 4;
      return ranges[o] <= x1 && ranges[o + 2] >= x0 && ranges[o + 1] <= y1 && ranges[o + 3] >= y0;
    };
    const span = (x1 - x0 + 1) * (y1 - y0 + 1);
    if (span > BLOCK_QUERY_CELLS) {
      const spanBlocks =
        ((x1 >> BLOCK_SHIFT) - (x0 >> BLOCK_SHIFT) + 1) * ((y1 >> BLOCK_SHIFT) - (y0 >> BLOCK_SHIFT) + 1);
      if (spanBlocks > blocks.size) {
        // a query larger than the grid itself: every block instead
        for (const block of blocks.values()) for (const h of block) if (meets(h)) mark(h, out);
      } else {
        eachBlock(x0, y0, x1, y1, (key) => {
          const block = blocks.get(key);
          if (block) for (const h of block) if (meets(h)) mark(h, out);
        });
      }
      return out;
    }
    for (let cx = x0; cx <= x1; cx++) {
      for (let cy = y0; cy <= y1; cy++) {
        const cell = cells.get(keyOf(cx, cy));
        if (cell) for (const h of cell.items) if (meets(h)) mark(h, out);
      }
    }
    return out;
  }

  return { insert: update, update, remove, collect, quietSince, now: () => clock };
}

/**
 * A grid for boxes that are only ever added, never moved or removed (the
 * radial placer files each card once). Same answers as createBoxIndex's
 * insert and collect, kept in flat typed lists: a hash table from cell key to
 * the cell's first entry, and per entry its handle and the next entry of the
 * same cell. A query then allocates nothing and touches no objects.
 */
export function createStaticGrid(cellSize, { bigCells = 64 } = {}) {
  const cellX = usableCell(typeof cellSize === 'object' && cellSize ? cellSize.x : cellSize);
  const cellY = usableCell(typeof cellSize === 'object' && cellSize ? cellSize.y : cellSize);
  let slots = 1024; // a power of two, kept at most half full
  let keys = new Int32Array(slots).fill(-1);
  let heads = new Int32Array(slots);
  let used = 0;
  let entryHandle = new Int32Array(1024);
  let entryNext = new Int32Array(1024);
  let entryCell = new Int32Array(2048); // the cell x and y of each entry
  let entries = 0;
  const big = [];
  let seen = new Uint32Array(64);
  let stamp = 0;

  const slotOf = (key, table, size) => {
    let s = (Math.imul(key, 0x9e3779b1) >>> 0) & (size - 1);
    while (table[s] !== -1 && table[s] !== key) s = (s + 1) & (size - 1);
    return s;
  };

  function rehash() {
    const oldKeys = keys;
    const oldHeads = heads;
    slots *= 2;
    keys = new Int32Array(slots).fill(-1);
    heads = new Int32Array(slots);
    for (let s = 0; s < oldKeys.length; s++) {
      if (oldKeys[s] === -1) continue;
      const t = slotOf(oldKeys[s], keys, slots);
      keys[t] = oldKeys[s];
      heads[t] = oldHeads[s];
    }
  }

  function addEntry(key, handle, cx, cy) {
    if (entries === entryHandle.length) {
      const h = new Int32Array(entries * 2);
      h.set(entryHandle);
      entryHandle = h;
      const n = new Int32Array(entries * 2);
      n.set(entryNext);
      entryNext = n;
      const c = new Int32Array(entries * 4);
      c.set(entryCell);
      entryCell = c;
    }
    let s = slotOf(key, keys, slots);
    if (keys[s] === -1) {
      if ((used + 1) * 2 > slots) {
        rehash();
        s = slotOf(key, keys, slots);
      }
      keys[s] = key;
      heads[s] = -1;
      used++;
    }
    entryHandle[entries] = handle;
    entryCell[entries * 2] = cx;
    entryCell[entries * 2 + 1] = cy;
    entryNext[entries] = heads[s];
    heads[s] = entries++;
  }

  function insert(handle, minx, miny, maxx, maxy) {
    if (handle >= seen.length) {
      const grown = new Uint32Array(Math.max(handle + 1, seen.length * 2));
      grown.set(seen);
      seen = grown;
    }
    const x0 = cellOf(minx, cellX);
    const y0 = cellOf(miny, cellY);
    const x1 = cellOf(maxx, cellX);
    const y1 = cellOf(maxy, cellY);
    if ((x1 - x0 + 1) * (y1 - y0 + 1) > bigCells) {
      big.push(handle);
      return;
    }
    for (let cx = x0; cx <= x1; cx++) for (let cy = y0; cy <= y1; cy++) addEntry(keyOf(cx, cy), handle, cx, cy);
  }

  function mark(h, out) {
    if (seen[h] === stamp) return;
    seen[h] = stamp;
    out.push(h);
  }

  /** Fills `out` with every candidate handle for the box, each once; answers `out`. */
  function collect(minx, miny, maxx, maxy, out = []) {
    out.length = 0;
    stamp++;
    if (stamp === 0xffffffff) {
      seen.fill(0);
      stamp = 1;
    }
    for (let i = 0; i < big.length; i++) mark(big[i], out);
    const x0 = cellOf(minx, cellX);
    const y0 = cellOf(miny, cellY);
    const x1 = cellOf(maxx, cellX);
    const y1 = cellOf(maxy, cellY);
    if ((x1 - x0 + 1) * (y1 - y0 + 1) > used) {
      // a query larger than the grid itself: every entry instead, those in the query's cells
      for (let e = 0; e < entries; e++) {
        const cx = entryCell[e * 2];
        const cy = entryCell[e * 2 + 1];
        if (cx >= x0 && cx <= x1 && cy >= y0 && cy <= y1) mark(entryHandle[e], out);
      }
      return out;
    }
    for (let cx = x0; cx <= x1; cx++) {
      for (let cy = y0; cy <= y1; cy++) {
        const key = keyOf(cx, cy);
        let s = (Math.imul(key, 0x9e3779b1) >>> 0) & (slots - 1);
        while (keys[s] !== -1 && keys[s] !== key) s = (s + 1) & (slots - 1);
        if (keys[s] === -1) continue;
        // cells far apart share keys: only the entries of this very cell
        for (let e = heads[s]; e !== -1; e = entryNext[e])
          if (entryCell[e * 2] === cx && entryCell[e * 2 + 1] === cy) mark(entryHandle[e], out);
      }
    }
    return out;
  }

  return { insert, collect };
}
