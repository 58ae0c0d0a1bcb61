// The three addresses of a card as an agent writes them: its ID (n766), its Location (the
// 1-based dotted path, 8.2.2) and its permanent OR number (OR76). Resolution never guesses:
// text that names more than one card is refused with every reading.
import { EACH } from './catalog.js';

const INS_RE = /^INS[0-9]+$/;

function nodesOf(doc) {
  return doc && doc.nodes && typeof doc.nodes === 'object' ? doc.nodes : {};
}

function hasNode(doc, id) {
  return typeof id === 'string' && Object.prototype.hasOwnProperty.call(nodesOf(doc), id) && nodesOf(doc)[id] !== null;
}

export function isShapeId(doc, text) {
  return typeof text === 'string' && INS_RE.test(text) && !hasNode(doc, text);
}

function titleOf(doc, id) {
  const textValue = typeof nodesOf(doc)[id]?.text === 'string' ? nodesOf(doc)[id].text.replace(/\s+/g, ' ').trim() : '';
  return textValue === '' ? '(untitled)' : textValue.slice(0, 24);
}

// Addresses are worked out along one chain, never by walking the board: a card's Location from
// its place in each list up to the roots, a Location's card by following the lists down. Only an
// OR number needs the ordinal index, built the first time one is asked for.
export function createAddressBook(doc) {
  const book = { doc, nodes: nodesOf(doc), roots: Array.isArray(doc?.roots) ? doc.roots : [], ordinals: null };
  return { triple: (id) => tripleOf(book, id), resolve: (input) => resolveAddress(book, input) };
}

function locationOf(book, id) {
  const { doc, nodes, roots } = book;
  const places = [];
  const seen = new Set();
  let current = id;
  while (typeof current === 'string' && hasNode(doc, current) && !seen.has(current) && places.length < 4096) {
    seen.add(current);
    const parentId = nodes[current].parentId;
    const list =
      typeof parentId === 'string'
        ? hasNode(doc, parentId) && Array.isArray(nodes[parentId].kids)
          ? nodes[parentId].kids
          : []
        : roots;
    const at = list.indexOf(current);
    if (at < 0) return '';
    places.push(at + 1);
    if (typeof parentId !== 'string') return places.reverse().join('.');
    current = parentId;
  }
  return '';
}

function atLocation(book, dotted) {
  let list = book.roots;
  let id = null;
  for (const part of dotted.split('.')) {
    id = list[Number(part) - 1];
    if (typeof id !== 'string' || !hasNode(book.doc, id)) return null;
    list = Array.isArray(book.nodes[id].kids) ? book.nodes[id].kids : [];
  }
  return id !== null && locationOf(book, id) === dotted ? id : null;
}

// ordinal -> [ids], built once per book.
function ordinalIndex(book) {
  if (book.ordinals) return book.ordinals;
  book.ordinals = new Map();
  for (const id of Object.keys(book.nodes)) {
    const ord = book.nodes[id]?.ord;
    if (!Number.isSafeInteger(ord) || ord <= 0) continue;
    if (!book.ordinals.has(ord)) book.ordinals.set(ord, []);
    book.ordinals.get(ord).push(id);
  }
  return book.ordinals;
}

function tripleOf(book, id) {
  const ord = book.nodes[id]?.ord;
  return { id, location: locationOf(book, id), or: Number.isSafeInteger(ord) && ord > 0 ? `OR${ord}` : '' };
}

// Every card the text names, with the schemes it names it by: id -> [schemes].
function readingsOf(book, textValue) {
  const { doc } = book;
  const found = new Map();
  const note = (id, scheme) => {
    if (!found.has(id)) found.set(id, []);
    if (!found.get(id).includes(scheme)) found.get(id).push(scheme);
  };
  if (hasNode(doc, textValue)) note(textValue, 'ID');
  else {
    const m = /^[Nn]([0-9]+)$/.exec(textValue);
    if (m && hasNode(doc, `n${m[1]}`)) note(`n${m[1]}`, 'ID');
  }
  if (/^[0-9]+(\.[0-9]+)*$/.test(textValue)) {
    const id = atLocation(book, textValue);
    if (id !== null) note(id, 'Location');
  }
  const or = /^or\s*([0-9]+)$/i.exec(textValue);
  if (or) for (const id of ordinalIndex(book).get(Number(or[1])) ?? []) note(id, 'OR');
  return found;
}

function resolveAddress(book, input) {
  const textValue = typeof input === 'string' ? input.trim() : '';
  const found = readingsOf(book, textValue);
  if (found.size === 1) {
    const [[id, schemes]] = [...found];
    return { ok: true, id, scheme: schemes[0] };
  }
  if (found.size > 1) {
    const said = [...found]
      .map(([id, schemes]) => `as ${schemes.join('/')} it is ${id} ("${titleOf(book.doc, id)}")`)
      .join('; ');
    return {
      ok: false,
      ambiguous: true,
      error: `"${textValue}" names more than one node here — ${said}. Say which you mean; I will not guess.`,
    };
  }
  let error = `There is no node addressed "${textValue}" on this board. Address a node by ID (n766), by Location (8.2.2), or by its permanent OR number (OR76) — read_board and search_nodes report all three for every node.`;
  if (/^[0-9]+$/.test(textValue))
    error += ` If you meant the permanent OR number, write it with its prefix: OR${textValue}.`;
  return { ok: false, ambiguous: false, error };
}

function pathLabel(path) {
  let out = '';
  for (const part of path) {
    if (typeof part === 'number') out += `[${part}]`;
    else out += out === '' ? part : `.${part}`;
  }
  return out;
}

function copyOf(value) {
  if (Array.isArray(value)) return value.map(copyOf);
  if (value && typeof value === 'object') {
    const out = {};
    for (const key of Object.keys(value)) out[key] = copyOf(value[key]);
    return out;
  }
  return value;
}

// Every leaf at one address path, with the concrete path to it: [holder, key, path, inList].
function leavesAt(root, path) {
  let frontier = [{ holder: null, key: null, value: root, at: [], inList: false }];
  for (const part of path) {
    const next = [];
    for (const f of frontier) {
      if (part === EACH) {
        if (!Array.isArray(f.value)) continue;
        f.value.forEach((item, i) =>
          next.push({ holder: f.value, key: i, value: item, at: [...f.at, i], inList: true }),
        );
      } else if (
        f.value &&
        typeof f.value === 'object' &&
        !Array.isArray(f.value) &&
        Object.prototype.hasOwnProperty.call(f.value, part)
      ) {
        next.push({ holder: f.value, key: part, value: f.value[part], at: [...f.at, part], inList: f.inList });
      }
    }
    frontier = next;
  }
  return frontier.filter((f) => f.holder !== null);
}

// Replaces every address in the arguments by the id it names. Shape-taking paths keep INS ids.
export function applyAddresses(args, paths, book, { shapePaths = [], doc = null } = {}) {
  const out = copyOf(args ?? {});
  const shapeKeys = new Set(shapePaths.map((p) => p.join('\u0000')));
  for (const path of paths) {
    const takesShape = shapeKeys.has(path.join('\u0000'));
    for (const leaf of leavesAt(out, path)) {
      if (typeof leaf.value !== 'string') continue;
      const trimmed = leaf.value.trim();
      if (trimmed === '') continue;
      if (takesShape && doc && isShapeId(doc, trimmed)) {
        leaf.holder[leaf.key] = trimmed;
        continue;
      }
      const found = book.resolve(trimmed);
      if (found.ok) {
        leaf.holder[leaf.key] = found.id;
        continue;
      }
      if (leaf.inList && !found.ambiguous) continue;
      return { ok: false, error: `${pathLabel(leaf.at)}: ${found.error}` };
    }
  }
  return { ok: true, args: out };
}

// The first INS id sitting where only cards are taken, with where it arrived.
export function misplacedShape(args, paths, shapePaths, doc) {
  const shapeKeys = new Set(shapePaths.map((p) => p.join('\u0000')));
  for (const path of paths) {
    if (shapeKeys.has(path.join('\u0000'))) continue;
    for (const leaf of leavesAt(args ?? {}, path)) {
      if (typeof leaf.value === 'string' && isShapeId(doc, leaf.value.trim())) {
        return { value: leaf.value.trim(), label: pathLabel(leaf.at), isId: path.length === 1 && path[0] === 'id' };
      }
    }
  }
  return null;
}
