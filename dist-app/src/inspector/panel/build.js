// The inspector panel's record and its elements: the head with the title and counts, the
// identity chips, the unsaved row with Save and Revert, the card's fields and sections, the
// shape panel, the facts, and the Auto Inspector switch at its foot.

import { createDraft } from '../draft.js';
import { buildInspectorSections } from '../sections.js';
import { buildCardFields } from '../card-fields.js';
import { buildShapePanel } from '../shape-panel.js';
import { makeChip } from '../chips.js';
import { readAutoInspectorPreference } from '../auto-open.js';
import { createIdentifiers } from '../../identity/numbering.js';
import { formatCombo, platformIsMac } from '../../shortcut/shortcut-combo.js';
import { elementMaker } from '../dom.js';
import { paintDirty } from './paint.js';
import { endDictation } from './dictation.js';

const AUTO_TITLE =
  'When this is on, clicking a card opens this panel. It never opens by itself on the card the app selects for you at start-up.';

// The panel's state record: what it was handed, what it shows, and (once built) its parts.
export function makePanelRecord({ store, measure, cameraScale, cardEl, tintPreview, memory, doc, win, clipboard }) {
  const p = {
    store,
    measure,
    cameraScale,
    cardEl,
    tintPreview,
    memory,
    doc,
    win,
    clipboard,
    say: (text, kind) => store.emit('notice', { text, kind }),
    frame: (fn) => (win?.requestAnimationFrame ? win.requestAnimationFrame(fn) : setTimeout(fn, 16)),
    make: elementMaker(doc),
    ids: createIdentifiers(store),
    undoKeys: formatCombo('Ctrl+Z', platformIsMac(win?.navigator)),
    state: {
      visible: false,
      cardId: null,
      shapeId: null,
      notFromUser: false,
      suspended: { arrange: false, drawer: false, history: false },
      dictation: null, // {el, cardId, ending}
    },
  };
  p.draft = createDraft({ store, onChange: () => paintDirty(p) });
  return p;
}

export function saveCard(p, id) {
  if (p.state.dictation && !p.state.dictation.ending) endDictation(p);
  return p.draft.save(id);
}

function buildHead(p) {
  const { make, doc, say, clipboard } = p;
  p.el = make('aside', 'inspector', { 'aria-label': 'Inspector' });
  p.el.hidden = true;
  p.el.setAttribute('aria-hidden', 'true');
  p.head = make('div', 'insp-head');
  p.title = make('h2', 'insp-title', {}, 'Nothing selected');
  p.counts = make('div', 'insp-counts');
  p.head.append(p.title, p.counts);
  p.chipRow = make('div', 'insp-ids');
  p.chips = {
    location: makeChip({ doc, what: 'Location', say, clipboard }),
    id: makeChip({ doc, what: 'ID', say, clipboard }),
    ord: makeChip({ doc, what: 'OR', say, clipboard }),
  };
  for (const chip of Object.values(p.chips)) p.chipRow.append(chip.el, chip.live);
}

function buildDirtyRow(p) {
  const { make } = p;
  p.dirtyRow = make('div', 'insp-dirty', { role: 'status' });
  p.dirtyText = make('span', 'insp-dirty-text');
  p.saveButton = make(
    'button',
    'btn insp-save',
    { type: 'button', title: 'Save every changed field as one undo step' },
    'Save',
  );
  p.revertButton = make(
    'button',
    'btn btn-quiet insp-revert',
    { type: 'button', title: 'Throw the unsaved edits away' },
    'Revert',
  );
  p.dirtyRow.append(p.dirtyText, p.saveButton, p.revertButton);
  p.dirtyRow.hidden = true;
}

function buildParts(p) {
  const { doc, store, draft, say } = p;
  p.fields = buildCardFields({
    doc,
    store,
    draft,
    say,
    measure: p.measure,
    cameraScale: p.cameraScale,
    cardEl: p.cardEl,
    frame: p.frame,
    currentId: () => p.state.cardId,
    emit: (event, payload) => store.emit(event, payload),
    saveCard: (id) => saveCard(p, id),
    dictatingInto: () => p.state.dictation?.el ?? null,
  });
  p.sections = buildInspectorSections({
    store,
    say,
    undoKeys: p.undoKeys,
    doc,
    clipboard: p.clipboard,
    detach: (id, list) => {
      draft.edit(id, 'attach', list);
      draft.save(id, 'attach');
    },
  });
  p.counts.append(...p.sections.controls);
  p.shapes = buildShapePanel({ doc, store, say, tintPreview: p.tintPreview });
}

function buildBody(p) {
  const { make, memory } = p;
  p.sizeFact = make('div', 'insp-fact insp-fact-size');
  p.sizeFact.append(make('span', 'insp-fact-label', {}, 'Size'), p.fields.sizeEl);
  p.facts = make('div', 'insp-facts');
  p.factList = make('dl', 'insp-fact-list');
  p.facts.append(p.sizeFact, p.factList);

  p.cardBody = make('div', 'insp-body');
  const r = p.fields.rows;
  p.cardBody.append(r.status, r.text, r.body, r.due, r.tags);
  if (memory?.add) p.cardBody.append(memory.add);
  p.cardBody.append(r.judgment);
  if (memory?.el) p.cardBody.append(memory.el);
  p.cardBody.append(p.sections.el);

  const scroller = make('div', 'insp-scroll');
  scroller.append(p.chipRow, p.dirtyRow, p.cardBody, p.shapes.el, p.facts);

  const foot = make('label', 'insp-foot', { title: AUTO_TITLE });
  p.autoBox = make('input', 'insp-auto', { type: 'checkbox' });
  p.autoBox.checked = readAutoInspectorPreference();
  foot.append(p.autoBox, p.doc.createTextNode(' Auto Inspector'));
  p.el.append(p.head, scroller, foot);
}

// Builds the panel into the page.
export function buildPanel(p) {
  buildHead(p);
  buildDirtyRow(p);
  buildParts(p);
  buildBody(p);
  p.doc.body.append(p.el);
  // Every key typed in the panel stays there: board shortcuts do not fire while typing.
  p.el.addEventListener('keydown', (event) => {
    const t = event.target;
    if (t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName))) event.stopPropagation();
  });
}
