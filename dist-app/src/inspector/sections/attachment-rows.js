// The attachments section's rows: each attachment's name, facts and source, whether the media
// store holds its file, and its actions (save a copy, show it in its folder, copy its address,
// take it off the card). Each is handed the sections' state record.

import { sizeLabel } from '../../settings/attachments-model.js';
import { originOf, sourceLineOf, locateActionOf, detachAt } from '../attachments.js';
import { attachmentsOf, copyAttachment, loadAttachmentIo } from './data.js';
import { fitRows, setCount } from './frame.js';

const REMOVE_TITLE = 'Take this attachment off the node. The file itself is not deleted.';
const CLIPBOARD_REFUSED =
  'This browser would not let the page write to the clipboard. Select the text and copy it by hand.';

function actionButton(sc, label, title, run) {
  const b = sc.make('button', 'btn btn-quiet insp-attach-act', label);
  b.type = 'button';
  if (title) b.title = title;
  b.addEventListener('click', run);
  return b;
}

async function writeClipboard(sc, value) {
  try {
    const board = sc.clipboard ?? globalThis.navigator?.clipboard;
    if (!board?.writeText) throw new Error('no clipboard');
    await board.writeText(value);
    sc.say(`${value} copied.`, 'ok');
  } catch {
    sc.say(CLIPBOARD_REFUSED, 'bad');
  }
}

function actionFor(sc, item, how) {
  const { say } = sc;
  if (!how) return null;
  if (how.verb === 'save') {
    const b = actionButton(sc, how.label, how.title, async () => {
      b.disabled = true;
      b.textContent = 'Saving…';
      try {
        const said = await copyAttachment(item, await loadAttachmentIo());
        if (said) say(said, 'ok');
      } catch (error) {
        say(error?.message || String(error), 'bad');
      } finally {
        b.disabled = false;
        b.textContent = how.label;
      }
    });
    return b;
  }
  if (how.verb === 'reveal') {
    return actionButton(sc, how.label, how.title, () =>
      loadAttachmentIo()
        .then((io) => io.revealPath(how.value))
        .catch((error) => say(error?.message || String(error), 'bad')),
    );
  }
  return actionButton(sc, how.label, how.title, () => writeClipboard(sc, how.value));
}

function removeButton(sc, id, item, painted) {
  return actionButton(sc, 'Remove', REMOVE_TITLE, () => {
    const live = sc.store.doc?.nodes?.[id]?.attach;
    const out = detachAt(live, item.index, painted);
    if (!out.ok) return sc.say(out.reason, 'bad');
    sc.detach?.(id, out.list);
    sc.say(`"${item.name}" is no longer attached to this node. ${sc.undoKeys} puts it back.`, 'ok');
  });
}

// A file the media store should hold: the row says whether it does once asked, and offers the
// actions only then.
function checkStored(sc, row, io) {
  const { li, acts, sourceEl, item, origin, id, painted, mine, state } = row;
  const stateEl = sc.make('span', 'insp-attach-state', 'checking the media store…');
  if (sourceEl) sourceEl.append(' · ', stateEl);
  else li.insertBefore(stateEl, acts);
  const settle = (held, failed) => {
    if (!mine()) return;
    stateEl.textContent = failed
      ? 'the media store could not be read'
      : held
        ? 'stored on this machine'
        : 'not in this machine’s media store';
    li.classList.toggle('is-missing', !held);
    if (held) {
      const act = actionFor(sc, item, locateActionOf(item, { ...state, present: true }));
      if (act) acts.append(act);
      if (origin === 'stored') acts.append(removeButton(sc, id, item, painted));
    }
    fitRows(sc);
  };
  Promise.resolve()
    .then(() => io.hasAsset(item.ref))
    .then(
      (held) => settle(held === true, false),
      () => settle(false, true),
    );
}

function attachRow(sc, id, node, item, mine, io) {
  const { make } = sc;
  const li = make('li', 'insp-attach-row');
  const name = make('span', 'insp-attach-name', item.name);
  name.title = item.name;
  const facts = [item.assetKind || item.entryKind, item.mime, sizeLabel(item.size)].filter(Boolean).join(' · ');
  li.append(name, make('span', 'insp-attach-facts', facts));
  const origin = originOf(item);
  const source = sourceLineOf(item);
  let sourceEl = null;
  if (source) {
    sourceEl = make('span', 'insp-attach-source', source);
    if (origin === 'remote') sourceEl.title = item.href;
    li.append(sourceEl);
  }
  const acts = make('div', 'insp-attach-acts');
  li.append(acts);
  const raw = item.index >= 0 && Array.isArray(node.attach) ? node.attach[item.index] : null;
  const painted = raw ? { name: raw.name ?? '', href: raw.href ?? '', ref: raw.ref ?? '' } : null;
  const state = { canChoosePath: io.canSaveCopy(), canReveal: io.canReveal() };
  if (origin === 'asset' || origin === 'stored') {
    checkStored(sc, { li, acts, sourceEl, item, origin, id, painted, mine, state }, io);
  } else {
    const act = actionFor(sc, item, locateActionOf(item, state));
    if (act) acts.append(act);
    acts.append(removeButton(sc, id, item, painted));
  }
  return li;
}

export function paintAttachments(sc, node, id, mine) {
  const { make } = sc;
  const items = attachmentsOf(node);
  const { body } = sc.parts.get('attachments');
  setCount(sc, 'attachments', items.length);
  if (items.length === 0) {
    body.replaceChildren(make('p', 'insp-note', 'Nothing is attached to this node.'));
    fitRows(sc);
    return;
  }
  const rows = (loaded) => {
    if (!mine()) return;
    const list = make('ul', 'insp-attach-list');
    list.append(...items.map((item) => attachRow(sc, id, node, item, mine, loaded)));
    body.replaceChildren(list);
    fitRows(sc);
  };
  if (sc.io) rows(sc.io);
  else {
    body.replaceChildren(make('p', 'insp-note', 'checking the media store…'));
    loadAttachmentIo().then(
      (loaded) => {
        sc.io = loaded;
        rows(sc.io);
      },
      (error) => {
        if (mine())
          body.replaceChildren(
            make('p', 'insp-note', `The attachments could not be shown: ${error?.message || error}`),
          );
      },
    );
  }
}
