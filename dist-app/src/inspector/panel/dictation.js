// Dictating into Display or Content from the inspector: the microphone buttons start it, the
// voice side reports it listening and done, and the words it typed are saved to the card that
// was current when it began.

const STILL_FINISHING = 'The microphone is still finishing the last dictation. It will be ready in a moment.';
const NO_DICTATION = 'Dictation is not part of this build yet.';

function dictate(p, field) {
  const { state, store, say } = p;
  if (!state.cardId) return;
  if (state.dictation?.ending) return say(STILL_FINISHING, 'bad');
  if (!store.hasListener('dictate-field')) return say(NO_DICTATION, 'bad');
  field.focus();
  store.emit('dictate-field', { el: field });
}

export function endDictation(p) {
  const d = p.state.dictation;
  if (!d || d.ending) return;
  d.ending = true;
  p.store.emit('dictate-field', { el: d.el, stop: true });
}

export function onDictation(p, payload) {
  const { fields, state, draft } = p;
  const field = payload?.el;
  const mic =
    field === fields.fields.display
      ? fields.mics.display
      : field === fields.fields.content
        ? fields.mics.content
        : null;
  if (!mic) return;
  if (payload.listening === true) {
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

export function wireMics(p) {
  const { fields } = p;
  fields.mics.display.addEventListener('click', () => dictate(p, fields.fields.display));
  fields.mics.content.addEventListener('click', () => dictate(p, fields.fields.content));
  for (const mic of Object.values(fields.mics)) mic.setAttribute('aria-pressed', 'false');
}
