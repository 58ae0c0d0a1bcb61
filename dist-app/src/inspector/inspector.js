// The inspector: the side panel that shows and edits the one selected card, or the one selected
// shape, field by field. Card edits wait in a draft and are committed together by Save as one
// undo step (or thrown away by Revert); the draft of the card being left is committed when the
// selection moves, a shape is picked, the panel hides or the page is hidden. The panel opens by
// itself when the user clicks a card, unless "Auto Inspector" is off.
// The panel's parts are in panel/, each handed its state record: building it, painting it,
// showing and hiding it, dictation into its fields, and what it listens to.
import { currentShape } from './panel/paint.js';
import { buildPanel, makePanelRecord, saveCard } from './panel/build.js';
import { wireMics } from './panel/dictation.js';
import { hide, show, toggle } from './panel/showing.js';
import { listenBus, listenPage, wireControls } from './panel/listening.js';
import { offerOwnHandler } from '../shortcut/shortcuts.js';

// The element that shows a named field of the card or shape on show, or null when it is not
// showing.
function fieldElement(p, name) {
  const { state, fields, memory, sections, chips, shapes } = p;
  const on = (element) =>
    state.visible && element && !element.hidden && element.isConnected && !element.closest('[hidden]') ? element : null;
  const card = state.cardId && !currentShape(p);
  const map = {
    body: card && fields.fields.content,
    text: card && fields.fields.display,
    judgment: card && fields.fields.judgment,
    memory: card && memory?.el,
    status: card && fields.rows.status,
    due: card && fields.rows.due,
    tags: card && fields.rows.tags,
    companions: card && sections.sectionFor('companions'),
    attachments: card && sections.sectionFor('attachments'),
    ordinal: card && chips.ord.el,
  };
  if (typeof name !== 'string') return null;
  if (Object.hasOwn(map, name)) return on(map[name] || null);
  if (name.startsWith('shape')) return currentShape(p) ? on(shapes.rowFor(name)) : null;
  if (name.startsWith('memory:') && card) return on(memory?.rowFor?.(name.slice(7)) ?? null);
  return null;
}

export function mountInspector({
  store,
  measure = () => null,
  cameraScale = () => 1,
  cardEl = () => null,
  tintPreview = null,
  memory = null,
  doc = globalThis.document,
  win = globalThis.window,
  clipboard,
} = {}) {
  const p = makePanelRecord({ store, measure, cameraScale, cardEl, tintPreview, memory, doc, win, clipboard });
  buildPanel(p);
  wireMics(p);
  wireControls(p);
  const offs = listenBus(p);
  const offPage = listenPage(p);
  const withdraw = offerOwnHandler('inspector', 'view.inspector', () => show(p)) ?? (() => {});
  const { state, draft, fields, el } = p;

  return {
    el,
    toggle: () => toggle(p),
    open: () => show(p),
    hide: () => hide(p),
    get visible() {
      return state.visible;
    },
    isDirty: () => Boolean(state.cardId && draft.isDirty(state.cardId)),
    save: () => (state.cardId ? saveCard(p, state.cardId) : false),
    revert: () => p.revertButton.click(),
    insertAtCaret: (field, text) => fields.insertAtCaret(field, text),
    fields: { content: fields.fields.display, notes: fields.fields.content },
    fieldElement: (name) => fieldElement(p, name),
    draft,
    destroy() {
      for (const off of offs) off();
      withdraw();
      offPage();
      el.remove();
    },
  };
}
