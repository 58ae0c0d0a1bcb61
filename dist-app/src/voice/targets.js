// A field that dictated words are written into. Words not yet final show in place and are
// replaced as the recogniser revises them; whatever the user types wins: the target notices
// any input it did not make itself and re-splits at the caret, dropping the open partial.

const KINDS = ['textarea', 'rich'];

export function createTarget({ kind, el, onHumanEdit = () => {} } = {}) {
  if (!KINDS.includes(kind)) {
    throw new Error(`voice: "${kind}" is not a dictation target. Use ${KINDS.join(', ')}.`);
  }
  return kind === 'textarea' ? plainTarget(el, onHumanEdit) : richTarget(el, onHumanEdit);
}

function announce(el, writing) {
  writing.on = true;
  try {
    el.dispatchEvent(new Event('input', { bubbles: true }));
  } finally {
    writing.on = false;
  }
}

function plainTarget(el, onHumanEdit) {
  let head = '';
  let partial = '';
  let tail = '';
  const writing = { on: false };

  function split() {
    const value = String(el.value ?? '');
    const at =
      typeof el.selectionStart === 'number' ? Math.min(Math.max(0, el.selectionStart), value.length) : value.length;
    head = value.slice(0, at);
    tail = value.slice(at);
    partial = '';
  }

  const reconcile = () => {
    if (el.value !== head + partial + tail) split();
  };

  // Some inputs (email, number) have no caret to set; they take the words all the same.
  const place = (caret) => {
    try {
      el.setSelectionRange?.(caret, caret);
    } catch {
      /* no caret in this kind of field */
    }
  };

  // The caret goes after the words; a listener of the input event that wrote the value again
  // (a field that re-renders from the store) would leave it at the end, so it is placed again.
  function write(caret) {
    const shown = head + partial + tail;
    el.value = shown;
    place(caret);
    announce(el, writing);
    if (el.value === shown && el.selectionStart !== caret) place(caret);
  }

  const onInput = () => {
    if (writing.on) return;
    split();
    onHumanEdit();
  };
  el.addEventListener('input', onInput);
  split();

  return {
    kind: 'textarea',
    el,
    get anchor() {
      return head.length;
    },
    resync: split,
    insertPartial(text) {
      reconcile();
      partial = String(text ?? '');
      write(head.length + partial.length);
    },
    commitFinal(text) {
      reconcile();
      const t = String(text ?? '').trim();
      partial = '';
      if (t) head += `${t} `;
      write(head.length);
    },
    currentText: () => String(el.value ?? ''),
    teardown() {
      el.removeEventListener('input', onInput);
      if (el.value === head + partial + tail && partial) {
        head += `${partial} `;
        partial = '';
        write(head.length);
      }
      return { text: head + tail };
    },
  };
}

// The words in progress go where the caret is in the field, else at its end.
function placeAtCaret(doc, el, span) {
  const sel = doc.getSelection?.();
  const range = sel && sel.rangeCount > 0 ? sel.getRangeAt(0) : null;
  if (range && el.contains(range.startContainer)) {
    const at = range.cloneRange();
    at.collapse(true);
    at.insertNode(span);
  } else {
    el.append(span);
  }
}

function richTarget(el, onHumanEdit) {
  const doc = el.ownerDocument;
  const span = doc.createElement('span');
  span.className = 'voice-partial';
  let partial = '';
  const writing = { on: false };
  placeAtCaret(doc, el, span);

  function reanchor() {
    partial = '';
    span.textContent = '';
    if (!span.isConnected || !el.contains(span)) el.append(span);
  }

  // While the field has the focus its caret follows the words: after the last committed word,
  // where the next ones will go.
  const focused = () => {
    const active = doc.activeElement;
    return Boolean(active) && (active === el || el.contains(active));
  };
  function caretAt(place) {
    const selection = doc.getSelection?.();
    if (!selection || !focused()) return;
    const r = doc.createRange();
    place(r);
    r.collapse(true);
    selection.removeAllRanges();
    selection.addRange(r);
  }

  const onInput = () => {
    if (writing.on) return;
    reanchor();
    onHumanEdit();
  };
  el.addEventListener('input', onInput);

  return {
    kind: 'rich',
    el,
    get anchor() {
      return span;
    },
    resync: reanchor,
    insertPartial(text) {
      if (!span.isConnected || !el.contains(span)) reanchor();
      partial = String(text ?? '');
      span.textContent = partial;
      announce(el, writing);
    },
    commitFinal(text) {
      if (!span.isConnected || !el.contains(span)) reanchor();
      const t = String(text ?? '').trim();
      if (t) span.before(doc.createTextNode(`${t} `));
      partial = '';
      span.textContent = '';
      announce(el, writing);
      if (span.isConnected) caretAt((r) => r.setStartBefore(span));
    },
    currentText: () => el.textContent ?? '',
    teardown() {
      el.removeEventListener('input', onInput);
      if (partial && span.isConnected) span.before(doc.createTextNode(`${partial} `));
      partial = '';
      const after = span.previousSibling;
      const parent = span.parentNode;
      span.remove();
      if (after?.isConnected) caretAt((r) => r.setStartAfter(after));
      else if (parent?.isConnected && el.contains(parent)) caretAt((r) => r.setStart(parent, 0));
      return { text: el.textContent ?? '' };
    },
  };
}
