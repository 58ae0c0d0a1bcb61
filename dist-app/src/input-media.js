// Files dropped on or pasted into the board become media cards: under the card they land on,
// or at the drop point; pasted files go under the active card. Pastes into text fields are
// left to the field.
import { spawnSeat } from "./spawn-seat.js";
import { visibleSubtreeIds } from "./layout.js";

export const DIAGONAL_STEP = 46;

export function transferFiles(transfer) {
  if (!transfer) return [];
  const files = Array.from(transfer.files ?? []);
  if (files.length > 0) return files;
  return Array.from(transfer.items ?? [])
    .filter((item) => item.kind === "file")
    .map((item) => item.getAsFile())
    .filter(Boolean);
}

const carriesFiles = (transfer) => Array.from(transfer?.types ?? []).includes("Files");

function isTextTarget(target) {
  if (!(target instanceof Element)) return false;
  if (target.closest("input, textarea, select")) return true;
  const editable = target.closest("[contenteditable]");
  const mode = editable?.getAttribute("contenteditable");
  return mode === "true" || mode === "plaintext-only" || mode === "";
}

export function attachMediaDrops({ store, renderer, hostEl, selection, notify, isEditing = () => false, win = window } = {}) {
  let mediaModule = null;
  const say = notify ?? ((text) => store.emit("notice", { text, kind: "bad" }));
  const load = async () => {
    if (!mediaModule) mediaModule = import("./media.js");
    try {
      return await mediaModule;
    } catch {
      mediaModule = null;
      say("Media could not be loaded.");
      return null;
    }
  };

  function hostCentre() {
    const r = hostEl.getBoundingClientRect();
    return renderer?.worldFromScreen ? renderer.worldFromScreen({ x: r.left + r.width / 2, y: r.top + r.height / 2 }) : { x: 0, y: 0 };
  }

  // A card under a parent takes the seat a new child of its type gets, clear of the cards
  // around it (the ones this drop made before it among them) at the sizes they are drawn at.
  function childSeat(media, parent, file) {
    renderer?.measureAhead?.(visibleSubtreeIds(store.doc, parent));
    const type = media.mediaTypeFor(file?.type, file?.name) ?? "image";
    const measure = typeof renderer?.measure === "function" ? (id) => renderer.measure(id) : undefined;
    return spawnSeat(store.doc, parent, "child", { mounted: measure, type });
  }

  async function addFiles(files, parentId, at) {
    const media = await load();
    if (!media) return;
    let place = { ...at };
    for (const file of files) {
      const parent = parentId && store.doc.nodes?.[parentId] ? parentId : null;
      const spot = parent ? childSeat(media, parent, file) : place;
      const id = await media.addMediaNode(store, { parentId: parent, file, at: spot });
      if (id) store.setSelection([id]);
      if (!parent) place = { x: place.x + DIAGONAL_STEP, y: place.y + DIAGONAL_STEP };
    }
  }

  const over = (e) => {
    if (!carriesFiles(e.dataTransfer)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
  };
  const drop = (e) => {
    if (!carriesFiles(e.dataTransfer)) return;
    e.preventDefault();
    e.stopPropagation();
    const files = transferFiles(e.dataTransfer);
    if (files.length === 0) return;
    const r = hostEl.getBoundingClientRect();
    const inside = e.clientX >= r.left && e.clientX <= r.right && e.clientY >= r.top && e.clientY <= r.bottom;
    if (!inside) return void addFiles(files, null, hostCentre());
    const cardEl = e.target instanceof Element ? e.target.closest(".node") : null;
    const cardId = cardEl?.dataset?.id ?? cardEl?.getAttribute?.("data-id") ?? null;
    const parentId = cardId && store.doc.nodes?.[cardId] ? cardId : null;
    const at = renderer?.worldFromScreen ? renderer.worldFromScreen({ x: e.clientX, y: e.clientY }) : { x: 0, y: 0 };
    addFiles(files, parentId, at);
  };
  const paste = (e) => {
    if (isEditing() || isTextTarget(e.target)) return;
    const files = transferFiles(e.clipboardData);
    if (files.length === 0) return;
    e.preventDefault();
    const active = selection?.activeId ?? null;
    const parentId = active && store.doc.nodes?.[active] ? active : null;
    addFiles(files, parentId, hostCentre());
  };
  win.addEventListener("dragover", over);
  win.addEventListener("drop", drop);
  win.addEventListener("paste", paste);
  return () => {
    win.removeEventListener("dragover", over);
    win.removeEventListener("drop", drop);
    win.removeEventListener("paste", paste);
  };
}
