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
  let mediaModule = null;
  const say = notify ?? ((text) => store.emit('notice', { text, kind: 'bad' }));
  const load = async () => {
    if (!mediaModule) mediaModule = import('./media.js');
    try {
      return await mediaModule;
    } catch {
      mediaModule = null;
      say('Media could not be loaded.');
      return null;
    }
  };

  // The board's rectangle as the renderer keeps it (reading the page's layout here would force
  // one in the middle of a drag).
  const boardRect = () => renderer?.viewportRect?.() ?? hostEl.getBoundingClientRect();

  function hostCentre() {
    const r = boardRect();
    return renderer?.worldFromScreen
      ? renderer.worldFromScreen({ x: r.left + r.width / 2, y: r.top + r.height / 2 })
      : { x: 0, y: 0 };
  }

  // A card under a parent takes the seat a new child of its type gets, clear of the cards
  // around it (the ones this drop made before it among them) at the sizes they are drawn at.
  function childSeat(media, parent, file) {
    renderer?.measureAhead?.(visibleSubtreeIds(store.doc, parent));
    const type = media.mediaTypeFor(file?.type, file?.name) ?? 'image';
    return spawnSeat(store.doc, parent, 'child', { ...seatSourcesOf(renderer), type });
  }

  // `files` are files, or {path} for files named by their path on this machine.
  async function addFiles(files, parentId, at) {
    const media = await load();
    if (!media) return;
    let place = { ...at };
    for (const file of files) {
      const parent = parentId && store.doc.nodes?.[parentId] ? parentId : null;
      const path = typeof file?.path === 'string' && !(file instanceof Blob) ? file.path : null;
      const spot = parent ? childSeat(media, parent, path ? { name: path } : file) : place;
      const id = await media.addMediaNode(
        store,
        path ? { parentId: parent, path, at: spot } : { parentId: parent, file, at: spot },
      );
      if (id) store.setSelection([id]);
      if (!parent) place = { x: place.x + DIAGONAL_STEP, y: place.y + DIAGONAL_STEP };
    }
  }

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
    if (files.length > 0) dropAt(files, e.clientX, e.clientY, e.target);
  };
  // Under the card the pointer is on, else at the drop point; outside the board at its centre.
  function dropAt(files, x, y, target) {
    const r = boardRect();
    const inside = x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
    if (!inside) return void addFiles(files, null, hostCentre());
    const cardEl = target instanceof Element ? target.closest('.node') : null;
    const cardId = cardEl?.dataset?.id ?? cardEl?.getAttribute?.('data-id') ?? null;
    const parentId = cardId && store.doc.nodes?.[cardId] ? cardId : null;
    const at = renderer?.worldFromScreen ? renderer.worldFromScreen({ x, y }) : { x: 0, y: 0 };
    addFiles(files, parentId, at);
  }
  const nativeDrop = ({ payload } = {}) => {
    const paths = Array.isArray(payload?.paths) ? payload.paths.filter((p) => typeof p === 'string' && p !== '') : [];
    const x = Number(payload?.x);
    const y = Number(payload?.y);
    if (paths.length === 0 || !Number.isFinite(x) || !Number.isFinite(y)) return;
    dropAt(
      paths.map((path) => ({ path })),
      x,
      y,
      win.document?.elementFromPoint?.(x, y) ?? null,
    );
  };
  // Some engines hand a paste event no picture and no file (a picture on the clipboard, a file
  // copied in the file manager): the clipboard itself is read then, inside the paste gesture.
  async function clipboardFiles(media) {
    let items;
    try {
      items = await win.navigator?.clipboard?.read?.();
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

  const paste = (e) => {
    if (isEditing() || isTextTarget(e.target)) return;
    const files = transferFiles(e.clipboardData);
    const active = selection?.activeId ?? null;
    const parentId = active && store.doc.nodes?.[active] ? active : null;
    if (files.length > 0) {
      e.preventDefault();
      addFiles(files, parentId, hostCentre());
      return;
    }
    const text = e.clipboardData?.getData?.('text/plain') ?? '';
    if (text !== '' && !/^file:/i.test(text.trim())) return;
    const centre = hostCentre();
    (async () => {
      const media = await load();
      const found = media ? await clipboardFiles(media) : [];
      if (found.length > 0) addFiles(found, parentId, centre);
    })();
  };
  win.addEventListener('dragover', over);
  win.addEventListener('drop', drop);
  win.addEventListener('paste', paste);
  const unlisten = bridge?.listen?.('files_dropped', nativeDrop) ?? null;
  return () => {
    if (typeof unlisten === 'function') unlisten();
    win.removeEventListener('dragover', over);
    win.removeEventListener('drop', drop);
    win.removeEventListener('paste', paste);
  };
}
