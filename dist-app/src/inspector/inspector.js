// The inspector: the side panel that shows and edits the one selected card, or the one selected
// shape, field by field. Card edits wait in a draft and are committed together by Save as one
// undo step (or thrown away by Revert); the draft of the card being left is committed when the
// selection moves, a shape is picked, the panel hides or the page is hidden. The panel opens by
// itself when the user clicks a card, unless "Auto Inspector" is off.
import { createDraft } from './draft.js';
import { buildInspectorSections, carriesWorkFields } from './sections.js';
import { buildCardFields } from './card-fields.js';
import { buildShapePanel } from './shape-panel.js';
import { makeChip } from './chips.js';
import { cardFacts, shapeFacts } from './facts.js';
import { formatLocation, formatKey, formatOrdinal, formatInsKey } from './identity-format.js';
import { titleOf, dirtyLabel } from './words.js';
import { readAutoInspectorPreference, setAutoInspectorPreference } from './auto-open.js';
import { createIdentifiers } from '../identity/numbering.js';
import { shapeName } from '../model/schema.js';
import { formatCombo, platformIsMac } from '../shortcut/shortcut-combo.js';
import { offerOwnHandler } from '../shortcut/shortcuts.js';
import { elementMaker } from './dom.js';

const STILL_FINISHING = 'The microphone is still finishing the last dictation. It will be ready in a moment.';
const NO_DICTATION = 'Dictation is not part of this build yet.';
const AUTO_TITLE =
  'When this is on, clicking a card opens this panel. It never opens by itself on the card the app selects for you at start-up.';
const AUTO_SAID = Object.freeze({
  on: 'Clicking a card opens this panel; clicking empty board closes it.',
  off: 'This panel will stay closed until you open it.',
});
const CHIP_TITLES = Object.freeze({
  location: (path) =>
    `Location ${path} — where this card sits in the tree. It CHANGES when the card moves. Click to copy.`,
  noLocation: 'This card is not reachable from a root, so it has no place in the numbering.',
  id: (id) => `ID ${id} — what the code and the AI use to name this card. Click to copy.`,
  shapeId: (id) =>
    `ID ${id} — what the code and the AI use to name this shape. Issued once: it is never reused after a delete and never renumbered. Click to copy.`,
  ord: (ord) =>
    `Card number ${ord} — given once when the card was made. It NEVER changes, however the card moves, and it is never reused. Click to copy.`,
  noOrd: 'This card has not been given a permanent number yet.',
});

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
  const say = (text, kind) => store.emit('notice', { text, kind });
  const frame = (fn) => (win?.requestAnimationFrame ? win.requestAnimationFrame(fn) : setTimeout(fn, 16));
  const make = elementMaker(doc);
  const ids = createIdentifiers(store);
  const undoKeys = formatCombo('Ctrl+Z', platformIsMac(win?.navigator));

  const state = {
    visible: false,
    cardId: null,
    shapeId: null,
    notFromUser: false,
    suspended: { arrange: false, drawer: false, history: false },
    dictation: null, // {el, cardId, ending}
  };

  const draft = createDraft({ store, onChange: () => paintDirty() });
  const saveCard = (id) => {
    if (state.dictation && !state.dictation.ending) endDictation();
    return draft.save(id);
  };

  // ---------------------------------------------------------------- the panel
  const el = make('aside', 'inspector', { 'aria-label': 'Inspector' });
  el.hidden = true;
  el.setAttribute('aria-hidden', 'true');
  const head = make('div', 'insp-head');
  const title = make('h2', 'insp-title', {}, 'Nothing selected');
  const counts = make('div', 'insp-counts');
  head.append(title, counts);

  const chipRow = make('div', 'insp-ids');
  const chips = {
    location: makeChip({ doc, what: 'Location', say, clipboard }),
    id: makeChip({ doc, what: 'ID', say, clipboard }),
    ord: makeChip({ doc, what: 'OR', say, clipboard }),
  };
  for (const chip of Object.values(chips)) chipRow.append(chip.el, chip.live);

  const dirtyRow = make('div', 'insp-dirty', { role: 'status' });
  const dirtyText = make('span', 'insp-dirty-text');
  const saveButton = make(
    'button',
    'btn insp-save',
    { type: 'button', title: 'Save every changed field as one undo step' },
    'Save',
  );
  const revertButton = make(
    'button',
    'btn btn-quiet insp-revert',
    { type: 'button', title: 'Throw the unsaved edits away' },
    'Revert',
  );
  dirtyRow.append(dirtyText, saveButton, revertButton);
  dirtyRow.hidden = true;

  const fields = buildCardFields({
    doc,
    store,
    draft,
    say,
    measure,
    cameraScale,
    cardEl,
    frame,
    currentId: () => state.cardId,
    emit: (event, payload) => store.emit(event, payload),
    saveCard,
    dictatingInto: () => state.dictation?.el ?? null,
  });
  const sections = buildInspectorSections({
    store,
    say,
    undoKeys,
    doc,
    clipboard,
    detach: (id, list) => {
      draft.edit(id, 'attach', list);
      draft.save(id, 'attach');
    },
  });
  counts.append(...sections.controls);
  const shapes = buildShapePanel({ doc, store, say, tintPreview });

  const sizeFact = make('div', 'insp-fact insp-fact-size');
  sizeFact.append(make('span', 'insp-fact-label', {}, 'Size'), fields.sizeEl);
  const facts = make('div', 'insp-facts');
  const factList = make('dl', 'insp-fact-list');
  facts.append(sizeFact, factList);

  const cardBody = make('div', 'insp-body');
  const r = fields.rows;
  cardBody.append(r.status, r.text, r.body, r.due, r.tags);
  if (memory?.add) cardBody.append(memory.add);
  cardBody.append(r.judgment);
  if (memory?.el) cardBody.append(memory.el);
  cardBody.append(sections.el);

  const scroller = make('div', 'insp-scroll');
  scroller.append(chipRow, dirtyRow, cardBody, shapes.el, facts);

  const foot = make('label', 'insp-foot', { title: AUTO_TITLE });
  const autoBox = make('input', 'insp-auto', { type: 'checkbox' });
  autoBox.checked = readAutoInspectorPreference();
  foot.append(autoBox, doc.createTextNode(' Auto Inspector'));
  el.append(head, scroller, foot);
  doc.body.append(el);

  // Every key typed in the panel stays there: board shortcuts do not fire while typing.
  el.addEventListener('keydown', (event) => {
    const t = event.target;
    if (t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName))) event.stopPropagation();
  });

  // ---------------------------------------------------------------- painting
  function currentShape() {
    const id = state.shapeId;
    return id && Object.hasOwn(store.doc?.shapes ?? {}, id) ? id : null;
  }

  function paintFacts(rows) {
    factList.replaceChildren(
      ...rows.flatMap(([label, value]) => [make('dt', '', {}, label), make('dd', '', {}, value)]),
    );
  }

  function paintDirty() {
    const id = state.cardId;
    const names = id && !currentShape() ? draft.dirtyFields(id) : [];
    dirtyRow.hidden = names.length === 0;
    el.classList.toggle('is-dirty', names.length > 0);
    if (names.length === 0) return;
    dirtyText.textContent = `Unsaved · ${names.map(dirtyLabel).join(', ')}`;
    dirtyText.title = `${names.length} unsaved ${names.length === 1 ? 'field' : 'fields'} on ${id}`;
  }

  function paint() {
    if (!state.visible) return;
    const nodes = store.doc?.nodes ?? {};
    const shapeId = currentShape();
    const selected = [...store.selection].filter((id) => Object.hasOwn(nodes, id));
    state.cardId = !shapeId && selected.length === 1 ? selected[0] : null;
    el.dataset.body = '';
    if (shapeId) {
      const shape = store.doc.shapes[shapeId];
      el.dataset.body = shapes.paint(shapeId);
      title.textContent = shapeName(shape.shape);
      cardBody.hidden = true;
      chipRow.hidden = false;
      chips.location.el.hidden = true;
      chips.ord.el.hidden = true;
      chips.id.el.hidden = false;
      const key = formatInsKey(shapeId);
      chips.id.set(key, CHIP_TITLES.shapeId(key.full));
      sizeFact.hidden = true;
      facts.hidden = false;
      paintFacts(shapeFacts(shape));
      sections.refresh(null);
      memory?.refresh?.('');
      paintDirty();
      return;
    }
    shapes.paint(null);
    const id = state.cardId;
    if (!id) {
      title.textContent = selected.length ? `${selected.length} selected` : 'Nothing selected';
      for (const part of [cardBody, chipRow, facts]) part.hidden = true;
      sections.refresh(null);
      memory?.refresh?.('');
      paintDirty();
      return;
    }
    const node = nodes[id];
    const full = carriesWorkFields(node.type);
    el.dataset.body = full ? 'full' : 'remark';
    title.textContent = titleOf(node);
    for (const part of [cardBody, chipRow, facts]) part.hidden = false;
    for (const chip of Object.values(chips)) chip.el.hidden = false;
    sizeFact.hidden = false;
    const location = formatLocation(ids.dottedFor(id));
    chips.location.set(location, location.empty ? CHIP_TITLES.noLocation : CHIP_TITLES.location(location.full));
    const key = formatKey(id);
    chips.id.set(key, CHIP_TITLES.id(key.full));
    const ord = ids.ordFor(id);
    chips.ord.set(formatOrdinal(ord), ord === null ? CHIP_TITLES.noOrd : CHIP_TITLES.ord(ord));
    fields.paint(id, full);
    if (memory?.add) memory.add.hidden = !full;
    if (memory?.el) memory.el.hidden = !full;
    if (full) memory?.refresh?.(id);
    sections.refresh(id);
    paintFacts(cardFacts(store.doc, id));
    paintDirty();
  }

  // ---------------------------------------------------------------- showing and hiding
  function revealSelection() {
    store.emit('reveal-selection', { ids: [...store.selection], from: 'inspector' });
  }

  function show() {
    if (!state.visible) {
      state.visible = true;
      el.hidden = false;
      el.setAttribute('aria-hidden', 'false');
      autoBox.checked = readAutoInspectorPreference();
      paint();
      store.emit('inspector', { visible: true });
    } else {
      paint();
    }
    revealSelection();
  }

  function hide() {
    if (!state.visible) return;
    endDictation();
    fields.closeFormat();
    draft.saveAll();
    state.visible = false;
    el.hidden = true;
    el.setAttribute('aria-hidden', 'true');
    store.emit('inspector', { visible: false });
  }

  const toggle = () => (state.visible ? hide() : show());

  // ---------------------------------------------------------------- automatic commits
  function commitOutgoing(keep) {
    const out = state.cardId;
    if (out && out !== keep) draft.save(out);
  }

  const isSuspended = () => Object.values(state.suspended).some(Boolean);

  function onSelection() {
    fields.closeFormat();
    endDictation();
    const sel = store.selection;
    const keep = sel.size === 1 && !currentShape() ? [...sel][0] : null;
    commitOutgoing(keep);
    const fromUser = !state.notFromUser;
    state.notFromUser = false;
    // Picking a shape clears the cards; the shape keeps the panel.
    if (currentShape()) return paint();
    if (readAutoInspectorPreference() && !isSuspended() && fromUser) {
      if (sel.size === 1) return show();
      if (state.visible) return hide();
    }
    paint();
    if (state.visible) revealSelection();
  }

  function onShapeSelection(p) {
    const id = typeof p?.id === 'string' ? p.id : null;
    if (id) {
      fields.closeFormat();
      endDictation();
      commitOutgoing(null);
    }
    state.shapeId = id;
    const auto = readAutoInspectorPreference() && !isSuspended();
    if (id && auto) return show();
    if (!id && auto && state.visible && store.selection.size !== 1) return hide();
    paint();
  }

  // ---------------------------------------------------------------- dictation
  function dictate(field) {
    if (!state.cardId) return;
    if (state.dictation?.ending) return say(STILL_FINISHING, 'bad');
    if (!store.hasListener('dictate-field')) return say(NO_DICTATION, 'bad');
    field.focus();
    store.emit('dictate-field', { el: field });
  }

  function endDictation() {
    const d = state.dictation;
    if (!d || d.ending) return;
    d.ending = true;
    store.emit('dictate-field', { el: d.el, stop: true });
  }

  function onDictation(p) {
    const field = p?.el;
    const mic =
      field === fields.fields.display
        ? fields.mics.display
        : field === fields.fields.content
          ? fields.mics.content
          : null;
    if (!mic) return;
    if (p.listening === true) {
      state.dictation = { el: field, cardId: fields.ownerOf(field), ending: false };
      mic.setAttribute('aria-pressed', 'true');
      return;
    }
    mic.setAttribute('aria-pressed', 'false');
    const d = state.dictation;
    state.dictation = null;
    if (!d || d.el !== field) return;
    draft.edit(d.cardId, fields.nameOf(field), fields.readField(field));
    draft.save(d.cardId);
  }
  fields.mics.display.addEventListener('click', () => dictate(fields.fields.display));
  fields.mics.content.addEventListener('click', () => dictate(fields.fields.content));
  for (const mic of Object.values(fields.mics)) mic.setAttribute('aria-pressed', 'false');

  // ---------------------------------------------------------------- controls
  saveButton.addEventListener('click', () => {
    if (state.cardId) saveCard(state.cardId);
    paint();
  });
  revertButton.addEventListener('click', () => {
    const id = state.cardId;
    if (!id) return;
    const had = draft.revert(id);
    const active = doc.activeElement;
    if (active && el.contains(active)) active.blur();
    paint();
    if (had) say('Unsaved edits thrown away.', 'ok');
  });
  autoBox.addEventListener('change', () => {
    const on = setAutoInspectorPreference(autoBox.checked);
    autoBox.checked = on;
    say(on ? AUTO_SAID.on : AUTO_SAID.off, 'ok');
  });

  function openSectionOf(what) {
    if (what === 'memory' && memory?.el) {
      memory.el.open = true;
      memory.el.scrollIntoView?.({ block: 'nearest' });
    } else if (what === 'judgment') {
      fields.fields.judgment.scrollIntoView?.({ block: 'nearest' });
    }
  }

  // ---------------------------------------------------------------- the bus
  const nodeOf = (id) =>
    typeof id === 'string' && Object.hasOwn(store.doc?.nodes ?? {}, id) ? store.doc.nodes[id] : null;
  const offs = [
    ids.destroy,
    store.on('selection', onSelection),
    store.on('selection-source', (p) => {
      if (p?.fromUser === false) state.notFromUser = true;
    }),
    store.on('shape-selection', onShapeSelection),
    store.on('change', () => paint()),
    store.on('size-preview', (p) => fields.preview(p)),
    // A card drawn at a new size (its picture arrived) shows that size in the size row.
    store.on('card-sizes', (p) => {
      const ids = Array.isArray(p?.ids) ? p.ids : [];
      if (store.selection.size === 1 && ids.some((id) => store.selection.has(id))) paint();
    }),
    store.on('dictation', onDictation),
    store.on('arrange', (p) => {
      state.suspended.arrange = p?.visible === true;
    }),
    store.on('drawer', (p) => {
      state.suspended.drawer = p?.open === true;
    }),
    store.on('history-panel', (p) => {
      state.suspended.history = p?.visible === true;
    }),
    store.on('inspector-open', () => show()),
    store.on('inspector-toggle', () => toggle()),
    store.on('card-mark', (p) => {
      const node = nodeOf(p?.id);
      if (!node || !carriesWorkFields(node.type) || (p.press !== 'memory' && p.press !== 'judgment')) return;
      show();
      openSectionOf(p.press);
      store.emit('highlight', { field: p.press, source: 'user' });
    }),
    store.on('memory-reveal', (p) => {
      show();
      if (memory?.el) memory.el.open = true;
      const row = memory?.rowFor?.(p?.id);
      row?.scrollIntoView?.({ block: 'nearest' });
    }),
  ];
  const onPageHide = () => {
    endDictation();
    draft.saveAll();
  };
  const onVisibility = () => {
    if (doc.visibilityState === 'hidden') draft.saveAll();
  };
  win?.addEventListener?.('pagehide', onPageHide);
  doc.addEventListener('visibilitychange', onVisibility);
  const withdraw = offerOwnHandler('inspector', 'view.inspector', () => show()) ?? (() => {});

  function fieldElement(name) {
    const on = (element) =>
      state.visible && element && !element.hidden && element.isConnected && !element.closest('[hidden]')
        ? element
        : null;
    const card = state.cardId && !currentShape();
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
    if (name.startsWith('shape')) return currentShape() ? on(shapes.rowFor(name)) : null;
    if (name.startsWith('memory:') && card) return on(memory?.rowFor?.(name.slice(7)) ?? null);
    return null;
  }

  return {
    el,
    toggle,
    open: show,
    hide,
    get visible() {
      return state.visible;
    },
    isDirty: () => Boolean(state.cardId && draft.isDirty(state.cardId)),
    save: () => (state.cardId ? saveCard(state.cardId) : false),
    revert: () => revertButton.click(),
    insertAtCaret: (field, text) => fields.insertAtCaret(field, text),
    fields: { content: fields.fields.display, notes: fields.fields.content },
    fieldElement,
    draft,
    destroy() {
      for (const off of offs) off();
      withdraw();
      win?.removeEventListener?.('pagehide', onPageHide);
      doc.removeEventListener('visibilitychange', onVisibility);
      el.remove();
    },
  };
}
