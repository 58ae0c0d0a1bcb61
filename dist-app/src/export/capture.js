// Pictures of the board for the assistant's screenshot tool: which cards go in, a region too
// large to stay legible cut into tiles, and the chosen tile rendered to PNG by the picture export.
import { MAX_RASTER_AREA, MAX_RASTER_SIDE, exportLabel } from './core.js';
import { PICTURE_MARGIN, exportBounds, pictureCards, toPNGBlob, toSVG } from './raster.js';

export const CAPTURE_SCOPES = Object.freeze(['board', 'nodes', 'trees']);
export const CAPTURE_MAX_TILES = 24;
export const CAPTURE_MAX_NODES = 2000;
export const CAPTURE_PAD = PICTURE_MARGIN;

const own = (map, key) => (map && Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined);
const plural = (n, one, many = `${one}s`) => (n === 1 ? one : many);

export function captureKey(args = {}) {
  const scope = typeof args.scope === 'string' && args.scope !== '' ? args.scope : 'board';
  const ids = Array.isArray(args.ids) ? args.ids.map(String).join(',') : '';
  const tile = args.tile === undefined || args.tile === null ? '' : String(args.tile);
  return `capture:${scope}|${ids}|${tile}`;
}

function subtreeOf(board, id, into, seen) {
  const stack = [id];
  while (stack.length) {
    const cur = stack.pop();
    if (seen.has(cur) || !own(board.nodes, cur)) continue;
    seen.add(cur);
    into.push(cur);
    const kids = Array.isArray(board.nodes[cur].kids) ? board.nodes[cur].kids : [];
    for (let i = kids.length - 1; i >= 0; i--) stack.push(kids[i]);
  }
}

export function captureScope(board, args = {}) {
  const scope = args.scope === undefined || args.scope === null ? 'board' : args.scope;
  if (!CAPTURE_SCOPES.includes(scope))
    return { ok: false, error: `"${scope}" is not a capture scope. Use one of: board, nodes, trees.` };
  if (scope === 'board') return { ok: true, scope, ids: null };
  const ids = (Array.isArray(args.ids) ? args.ids : [])
    .map((id) => (typeof id === 'string' ? id.trim() : ''))
    .filter((id) => id !== '');
  if (!ids.length)
    return {
      ok: false,
      error: `Scope "${scope}" needs the ids you want in the picture, in \`ids\`. Use scope "board" for everything.`,
    };
  const missing = ids.filter((id) => !own(board.nodes, id));
  if (missing.length) {
    const more = missing.length > 1 ? `, and ${missing.length - 1} more of the ids you named are also gone` : '';
    return { ok: false, error: `There is no node "${missing[0]}" to picture${more}.` };
  }
  if (scope === 'nodes') return { ok: true, scope, ids: [...new Set(ids)], named: ids };
  const out = [];
  const seen = new Set();
  for (const id of ids) subtreeOf(board, id, out, seen);
  return { ok: true, scope, ids: out, named: [...new Set(ids)] };
}

export function tileGrid(w, h) {
  let cols = Math.max(1, Math.ceil(w / MAX_RASTER_SIDE));
  let rows = Math.max(1, Math.ceil(h / MAX_RASTER_SIDE));
  while (cols * rows < CAPTURE_MAX_TILES && (w / cols) * (h / rows) > MAX_RASTER_AREA) {
    if (w / cols >= h / rows) cols += 1;
    else rows += 1;
  }
  if (cols * rows > CAPTURE_MAX_TILES || (w / cols) * (h / rows) > MAX_RASTER_AREA) {
    return {
      ok: false,
      error: `That region is ${Math.round(w)} by ${Math.round(h)} and would not be legible even cut into 24 pictures. Name a branch with scope "trees" instead of taking the whole board.`,
    };
  }
  return { ok: true, cols, rows };
}

function nameOf(board, chosen, scope, count, tile, of) {
  let name;
  if (scope === 'board') name = 'Screenshot of the whole board';
  else if (scope === 'nodes') name = `Screenshot of ${count} ${plural(count, 'card')}`;
  else if (chosen.named.length === 1) {
    const card = board.nodes[chosen.named[0]];
    const label = exportLabel(card) || card.type || '(untitled)';
    name = `Screenshot of "${label}" and everything under it`;
  } else name = `Screenshot of ${chosen.named.length} trees`;
  return of > 1 ? `${name} (tile ${tile} of ${of})` : name;
}

export function capturePlan(board, measure, args = {}) {
  const chosen = captureScope(board, args);
  if (!chosen.ok) return chosen;
  const cards = pictureCards(board, measure, chosen.ids);
  if (!cards.length) {
    return {
      ok: false,
      error:
        chosen.scope === 'board'
          ? 'The board has no cards on it, so there is nothing to picture.'
          : 'None of the cards you named are on the board any more, so there is nothing to picture.',
    };
  }
  const bounds = exportBounds(board, measure, CAPTURE_PAD, chosen.ids ?? undefined);
  const grid = tileGrid(bounds.w, bounds.h);
  if (!grid.ok) return grid;
  let tiles;
  if (grid.cols * grid.rows === 1) tiles = [cards.map((c) => c.card.id)];
  else {
    const tw = bounds.w / grid.cols;
    const th = bounds.h / grid.rows;
    const cells = Array.from({ length: grid.cols * grid.rows }, () => []);
    for (const c of cards) {
      const col = Math.min(grid.cols - 1, Math.max(0, Math.floor((c.x - bounds.minX) / tw)));
      const row = Math.min(grid.rows - 1, Math.max(0, Math.floor((c.y - bounds.minY) / th)));
      cells[row * grid.cols + col].push(c.card.id);
    }
    tiles = cells.filter((cell) => cell.length > 0);
  }
  const of = tiles.length;
  let tile = 1;
  if (args.tile !== undefined && args.tile !== null) {
    tile = args.tile;
    if (!Number.isSafeInteger(tile) || tile < 1)
      return {
        ok: false,
        error: `"${args.tile}" is not a tile number. Tiles are counted from 1, and this region has ${of}.`,
      };
    if (tile > of)
      return {
        ok: false,
        error: `There is no tile ${tile} — this region is ${of === 1 ? 'one picture, so leave the tile number out' : `${of} pictures, so ask for 1 to ${of}`}.`,
      };
  }
  const ids = tiles[tile - 1];
  if (ids.length > CAPTURE_MAX_NODES) {
    return {
      ok: false,
      error: `${ids.length} cards sit in that one picture and the limit is 2000. They are stacked too closely to cut apart by position, so narrow the scope: name a branch with scope "trees", or the cards you want with scope "nodes".`,
    };
  }
  const count = ids.length;
  const whole = chosen.scope === 'board' && of === 1;
  const said =
    of === 1
      ? `Pictured ${count} ${plural(count, 'card')}.`
      : `Tile ${tile} of ${of}, ${count} cards. Ask again with tile 1 to ${of} for the rest, and take them now — a capture adds a card, so the tiling is re-worked from where the cards are at the time.`;
  return {
    ok: true,
    scope: chosen.scope,
    only: whole ? null : ids,
    tile,
    of,
    count,
    name: nameOf(board, chosen, chosen.scope, count, tile, of),
    said,
  };
}

export async function captureBlob(board, measure, args = {}, options = {}) {
  const plan = capturePlan(board, measure, args);
  if (!plan.ok) return plan;
  const blob = await toPNGBlob(board, { measure, only: plan.only, window: options.window });
  return { ...plan, blob };
}

export function captureSVG(board, measure, args = {}, options = {}) {
  const plan = capturePlan(board, measure, args);
  if (!plan.ok) return plan;
  return { ...plan, svg: toSVG(board, { measure, only: plan.only, palette: options.palette, window: options.window }) };
}
