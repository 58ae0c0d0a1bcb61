// Files dropped on or pasted into the board become media cards: under the card they land on,
// or at the drop point; pasted files go under the active card. Pastes into text fields are
// left to the field.
import { spawnSeat, seatSourcesOf } from '../layout/spawn-seat.js';
import { visibleSubtreeIds } from '../layout/layout.js';
import { nativeBridge } from '../app/native-bridge.js';

export const DIAGONAL_STEP = 46;

export function transferFiles(transfer) {
  if (!transfer) return [];
  const files = Array.from(transfer.files ?? []);
  if (files.length > 0) return files;
  return Array.from(transfer.items ?? [])
    .filter((item) => item.kind === 'file')
    .map((item) => item.getAsFile())
    .filter(Boolean);
}

// A file manager's drag reaches the window's engine as a list of file:// addresses it keeps
// from the page; the window names those files in "files_dropped", so such a drag is allowed too.
const carriesFiles = (transfer) =>
  Array.from(transfer?.types ?? []).some((t) => t === 'Files' || t === 'text/uri-list');

function isTextTarget(target) {
  if (!(target instanceof Element)) return false;
  if (target.closest('input, textarea, select')) return true;
  const editable = target.closest('[contenteditable]');
  const mode = editable?.getAttribute('contenteditable');
  return mode === 'true' || mode === 'plaintext-only' || mode === '';
}

export function attachMediaDrops({
  store,
  renderer,
  hostEl,
  selection,
  notify,
  isEditing = () => false,
  win = window,
  bridge = nativeBridge(),
} = {}) {
  // The drops' state record; the free functions below take it.
  const d = {
    store,
    renderer,
    hostEl,
    selection,
    isEditing,
    win,
    mediaModule: null,
    say: notify ?? ((text) => store.emit('notice', { text, kind: 'bad' })),
  };
  const over = (e) => {
    if (!carriesFiles(e.dataTransfer)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
  };
  const drop = (e) => {
    if (!carriesFiles(e.dataTransfer)) return;
    e.preventDefault();
    e.stopPropagation();
    const files = transferFiles(e.dataTransfer);
    if (files.length > 0) dropAt(d, files, e.clientX, e.clientY, e.target);
  };
  const paste = (e) => onPaste(d, e);
  win.addEventListener('dragover', over);
  win.addEventListener('drop', drop);
  win.addEventListener('paste', paste);
  const unlisten = bridge?.listen?.('files_dropped', (message) => nativeDrop(d, message)) ?? null;
  return () => {
    if (typeof unlisten === 'function') unlisten();
    win.removeEventListener('dragover', over);
    win.removeEventListener('drop', drop);
    win.removeEventListener('paste', paste);
  };
}

async function load(d) {
  if (!d.mediaModule) d.mediaModule = import('./media.js');
  try {
    return await d.mediaModule;
  } catch {
    d.mediaModule = null;
    d.say('Media could not be loaded.');
    return null;
  }
}

// The board's rectangle as the renderer keeps it (reading the page's layout here would force
// one in the middle of a drag).
const boardRect = (d) => d.renderer?.viewportRect?.() ?? d.hostEl.getBoundingClientRect();

function hostCentre(d) {
  const r = boardRect(d);
  return d.renderer?.worldFromScreen
    ? d.renderer.worldFromScreen({ x: r.left + r.width / 2, y: r.top + r.height / 2 })
    : { x: 0, y: 0 };
}

// A card under a parent takes the seat a new child of its type gets, clear of the cards
// around it (the ones this drop made before it among them) at the sizes they are drawn at.
function childSeat(d, media, parent, file) {
  d.renderer?.measureAhead?.(visibleSubtreeIds(d.store.doc, parent));
  const type = media.mediaTypeFor(file?.type, file?.name) ?? 'image';
  return spawnSeat(d.store.doc, parent, 'child', { ...seatSourcesOf(d.renderer), type });
}

// `files` are files, or {path} for files named by their path on this machine.
async function addFiles(d, files, parentId, at) {
  const { store } = d;
  const media = await load(d);
  if (!media) return;
  let place = { ...at };
  for (const file of files) {
    const parent = parentId && store.doc.nodes?.[parentId] ? parentId : null;
    const path = typeof file?.path === 'string' && !(file instanceof Blob) ? file.path : null;
    const spot = parent ? childSeat(d, media, parent, path ? { name: path } : file) : place;
    const id = await media.addMediaNode(
      store,
      path ? { parentId: parent, path, at: spot } : { parentId: parent, file, at: spot },
    );
    if (id) store.setSelection([id]);
    if (!parent) place = { x: place.x + DIAGONAL_STEP, y: place.y + DIAGONAL_STEP };
  }
}

// Under the card the pointer is on, else at the drop point; outside the board at its centre.
function dropAt(d, files, x, y, target) {
  const r = boardRect(d);
  const inside = x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
  if (!inside) return void addFiles(d, files, null, hostCentre(d));
  const cardEl = target instanceof Element ? target.closest('.node') : null;
  const cardId = cardEl?.dataset?.id ?? cardEl?.getAttribute?.('data-id') ?? null;
  const parentId = cardId && d.store.doc.nodes?.[cardId] ? cardId : null;
  const at = d.renderer?.worldFromScreen ? d.renderer.worldFromScreen({ x, y }) : { x: 0, y: 0 };
  addFiles(d, files, parentId, at);
}

function nativeDrop(d, { payload } = {}) {
  const paths = Array.isArray(payload?.paths) ? payload.paths.filter((p) => typeof p === 'string' && p !== '') : [];
  const x = Number(payload?.x);
  const y = Number(payload?.y);
  if (paths.length === 0 || !Number.isFinite(x) || !Number.isFinite(y)) return;
  dropAt(
    d,
    paths.map((path) => ({ path })),
    x,
    y,
    d.win.document?.elementFromPoint?.(x, y) ?? null,
  );
}

// Some engines hand a paste event no picture and no file (a picture on the clipboard, a file
// copied in the file manager): the clipboard itself is read then, inside the paste gesture.
async function clipboardFiles(d, media) {
  let items;
  try {
    items = await d.win.navigator?.clipboard?.read?.();
  } catch {
    return [];
  }
  const out = [];
  for (const item of items ?? []) {
    const types = [...(item.types ?? [])];
    const picture = types.find((t) => media.mediaTypeFor(t, ''));
    if (picture) {
      out.push(new File([await item.getType(picture)], media.pastedName(picture), { type: picture }));
    } else if (types.includes('text/uri-list')) {
      const list = await (await item.getType('text/uri-list')).text();
      for (const path of media.localPathsOf(list)) out.push({ path });
    }
  }
  return out;
}

function onPaste(d, e) {
  if (d.isEditing() || isTextTarget(e.target)) return;
  const files = transferFiles(e.clipboardData);
  const active = d.selection?.activeId ?? null;
  const parentId = active && d.store.doc.nodes?.[active] ? active : null;
  if (files.length > 0) {
    e.preventDefault();
    addFiles(d, files, parentId, hostCentre(d));
    return;
  }
  const text = e.clipboardData?.getData?.('text/plain') ?? '';
  if (text !== '' && !/^file:/i.test(text.trim())) return;
  const centre = hostCentre(d);
  (async () => {
    const media = await load(d);
    const found = media ? await clipboardFiles(d, media) : [];
    if (found.length > 0) addFiles(d, found, parentId, centre);
  })();
}
