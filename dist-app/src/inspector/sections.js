// The inspector's two sections under a card: its companions (cards joined to it by companion
// links) and its attachments (a media card's own file, then the rows of its attach list), each
// with a count button for the panel's head. Also what the card face shares with them: which
// cards carry the work fields, and a card's attachment items.
// The shared parts are in sections/data.js; the frames and the attachment rows
// (sections/frame.js, sections/attachment-rows.js) are handed the state record made here.
import { elementMaker } from './dom.js';
import { carriesWorkFields } from './sections/data.js';
import { BUTTON_ORDER, buildSections, paintCompanions } from './sections/frame.js';
import { paintAttachments } from './sections/attachment-rows.js';

export {
  attachmentsOf,
  carriesWorkFields,
  companionsOf,
  copyAttachment,
  loadAttachmentIo,
  sizeText,
} from './sections/data.js';

function refresh(sc, nodeId) {
  sc.token += 1;
  const mine = (
    (t) => () =>
      t === sc.token
  )(sc.token);
  const nodes = sc.store.doc?.nodes ?? {};
  const node = typeof nodeId === 'string' && Object.hasOwn(nodes, nodeId) ? nodes[nodeId] : null;
  sc.currentId = node ? nodeId : null;
  sc.holder.hidden = !node;
  for (const b of sc.controls) b.hidden = !node;
  if (!node) return;
  const full = carriesWorkFields(node.type);
  const attachments = sc.parts.get('attachments');
  attachments.section.hidden = !full;
  attachments.button.hidden = !full;
  if (full) paintAttachments(sc, node, nodeId, mine);
  paintCompanions(sc, nodeId);
}

export function buildInspectorSections({
  store,
  detach,
  say = () => {},
  undoKeys = 'Ctrl+Z',
  doc = globalThis.document,
  clipboard,
} = {}) {
  const make = (tag, className, text) => elementMaker(doc)(tag, className, {}, text);
  const sc = {
    store,
    detach,
    say,
    undoKeys,
    doc,
    clipboard,
    make,
    holder: make('div', 'insp-sections'),
    parts: new Map(),
    controls: null,
    token: 0,
    currentId: null,
    io: null,
  };
  buildSections(sc);
  sc.controls = BUTTON_ORDER.map((key) => sc.parts.get(key).button);

  return {
    el: sc.holder,
    controls: sc.controls,
    refresh: (nodeId) => refresh(sc, nodeId),
    sectionFor: (key) => (sc.parts.has(key) ? sc.parts.get(key).section : null),
    get currentId() {
      return sc.currentId;
    },
  };
}
