// The media rows of the board's menus ("Add child of Type" under a card, "Add media here" on
// the empty board): one row per entry of the media chooser, in its order. A voice note starts
// as an empty card; a PDF comes from a file; a picture or a clip from a file or a web link.
import { MEDIA_CHOOSER, addMediaNode, checkMediaUrl, pickMediaFile } from './media.js';
import { makeNode, emptyPayload } from '../model/model.js';

export const urlTitle = (noun) => `Add ${noun} via URL`;
export const urlBody = (noun) =>
  `Paste a web link to the ${noun}. The link is stored as the card's source — the file itself is not copied in, so the card fetches it from that server every time it is drawn, on any machine that opens this board. Adding it from a file instead keeps a copy here, works offline, and tells nobody.`;
export const URL_PLACEHOLDER = 'https://example.com/picture.png';

const has = (doc, id) => typeof id === 'string' && Object.hasOwn(doc?.nodes ?? {}, id);

/**
 * Menu items for the media rows. `parentId` is the card the new card goes under (null for a
 * root), `seat(type)` answers where a new card of that type goes, `ask(request)` opens the text
 * dialog and answers {ok, value}, `pick(accept)` chooses a file (the media module's by default).
 */
export function mediaMenuRows({ store, parentId = null, seat, ask, pick = pickMediaFile, chooser = MEDIA_CHOOSER }) {
  const under = () => (parentId !== null && has(store.doc, parentId) ? parentId : null);
  // A card that was meant to go under a card deleted meanwhile is not made at all.
  const gone = () => parentId !== null && under() === null;

  const fromFile = (row) => async () => {
    const file = await pick(row.accept);
    if (!file || gone()) return;
    const id = await addMediaNode(store, { file, parentId: under(), at: seat(row.type) });
    if (id) store.setSelection([id]);
  };

  const fromLink = (row, noun) => async () => {
    const answer = await ask({
      title: urlTitle(noun),
      body: urlBody(noun),
      okLabel: 'Add',
      placeholder: URL_PLACEHOLDER,
      validate: (value) => {
        const link = checkMediaUrl(value);
        return link.ok ? { ok: true, value: link.url } : { ok: false, reason: link.text };
      },
    });
    if (!answer?.ok || gone()) return;
    const id = await addMediaNode(store, { url: answer.value, type: row.type, parentId: under(), at: seat(row.type) });
    if (id) store.setSelection([id]);
  };

  const empty = (row) => () => {
    if (gone()) return;
    const at = seat(row.type);
    let id = null;
    store.mutate(`add ${row.type}`, (d) => {
      const parent = parentId !== null && has(d, parentId) ? parentId : null;
      id = makeNode(d, {
        type: row.type,
        text: '',
        parentId: parent,
        x: Math.round(at.x),
        y: Math.round(at.y),
        payload: emptyPayload(row.type),
      }).id;
    });
    if (id) store.setSelection([id]);
  };

  return chooser.map((row) => {
    if (row.sources[0] === 'record') return { label: row.label, run: empty(row) };
    if (row.type !== 'image' && row.type !== 'video') return { label: row.label, run: fromFile(row) };
    const label = row.label.replace(/…$/, '');
    const noun = label.toLowerCase();
    return {
      label,
      children: [
        { label: `Add local ${noun}…`, run: fromFile(row) },
        { label: `Add ${noun} via URL…`, run: fromLink(row, noun) },
      ],
    };
  });
}
