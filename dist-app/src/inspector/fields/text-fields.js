// The card panel's Status, Display and Content fields: Status commits at once; Display (one
// line, with its format menu) and Content (markdown) go into the draft as typed, pasted text is
// held to the field's cap, Enter (Ctrl+Enter in Content) saves and Escape drops the edit.

import { STATUS_VALUES } from '../../model/schema.js';
import { icon } from '../../chrome/chrome-icons.js';
import { pastedText } from '../../interaction/paste-cap.js';
import { renderLine, renderMarkdown, domToLine, domToMarkdown } from '../markdown.js';
import { createFormatMenu } from '../format-menu.js';
import { STATUS_WORDS } from '../words.js';
import { button, ownerOf, row, stored, track } from './record.js';
import { insertAtCaret, insertLines } from './caret.js';

export const TITLES = Object.freeze({
  width: 'How wide this card is drawn, in board pixels. Type to resize it — there is no Save.',
  height: 'How tall this card is drawn, in board pixels. Type to resize it — there is no Save.',
  handleW: 'Text area — drag left and right to set the width',
  handleH: 'Text area — drag up and down to set the height',
});

export function buildStatus(f) {
  const status = f.make('select', 'insp-status', { 'aria-label': 'Status' });
  for (const value of STATUS_VALUES) status.append(new Option(STATUS_WORDS[value], value));
  track(f, status);
  status.addEventListener('change', () => {
    const id = ownerOf(f, status);
    f.draft.edit(id, 'status', status.value);
    f.draft.save(id, 'status');
  });
  f.status = status;
  f.statusRow = row(f, 'status', 'Status', status);
}

const richField = (f, className, label, extra = {}) =>
  f.make('div', `insp-field ${className}`, {
    contenteditable: 'true',
    role: 'textbox',
    ...extra,
    'aria-label': label,
    'data-placeholder': label,
    spellcheck: 'true',
  });

// Display's head carries the text-area handles, the format menu and the microphone.
export function buildDisplay(f) {
  const display = richField(f, 'insp-display', 'Display');
  track(f, display);
  f.handleW = button(f, 'insp-handle', TITLES.handleW, '↔');
  f.handleH = button(f, 'insp-handle', TITLES.handleH, '↕');
  const formatButton = button(f, 'insp-format', 'Format Display', 'Aa');
  formatButton.setAttribute('aria-haspopup', 'menu');
  formatButton.setAttribute('aria-expanded', 'false');
  f.micDisplay = button(f, 'insp-mic', 'Dictate into Display', icon('mic', { doc: f.doc }));
  f.displayRow = row(f, 'text', 'Display', display);
  f.displayRow.head.append(f.handleW, f.handleH, formatButton, f.micDisplay);
  f.format = createFormatMenu({
    field: display,
    button: formatButton,
    onApply: (text) => {
      const id = ownerOf(f, display);
      f.draft.edit(id, 'text', text);
      f.draft.save(id, 'text');
    },
  });
  f.display = display;
}

export function buildContent(f) {
  const content = richField(f, 'insp-content', 'Content', { 'aria-multiline': 'true' });
  track(f, content);
  f.micContent = button(f, 'insp-mic', 'Dictate into Content', icon('mic', { doc: f.doc }));
  f.contentRow = row(f, 'body', 'Content', content);
  f.contentRow.head.append(f.micContent);
  f.content = content;
}

// The words selected inside `field`, which a paste replaces.
function selectedIn(doc, field) {
  const sel = doc.getSelection?.();
  return sel && sel.rangeCount > 0 && field.contains(sel.getRangeAt(0).commonAncestorContainer)
    ? sel.toString().length
    : 0;
}

function dropEdit(f, field) {
  const [name] = f.readers.get(field);
  const id = ownerOf(f, field);
  f.draft.edit(id, name, stored(f, id, name));
  f.painters.get(field)(field, stored(f, id, name), f.doc);
}

// Typing, pasting and the keys of Display and Content.
export function wireRichFields(f) {
  const { display, content, draft, doc } = f;
  f.readers = new Map([
    [display, ['text', domToLine]],
    [content, ['body', domToMarkdown]],
  ]);
  f.painters = new Map([
    [display, renderLine],
    [content, renderMarkdown],
  ]);
  for (const [field, [name, read]] of f.readers) {
    field.addEventListener('input', () => draft.edit(ownerOf(f, field), name, read(field)));
    field.addEventListener('paste', (event) => {
      event.preventDefault();
      const oneLine = field === display;
      const text = pastedText(event, {
        field: name,
        length: read(field).length,
        selected: selectedIn(doc, field),
        oneLine,
        say: (t) => f.say(t, 'bad'),
      });
      if (!oneLine && /[\r\n]/.test(text)) insertLines(doc, field, text);
      else insertAtCaret(doc, field, text);
    });
  }
  display.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.isComposing) {
      event.preventDefault();
      f.ctx.saveCard(ownerOf(f, display));
      display.blur();
    } else if (event.key === 'Escape' && !f.format.isOpen()) {
      event.preventDefault();
      dropEdit(f, display);
      display.blur();
    }
  });
  content.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      f.ctx.saveCard(ownerOf(f, content));
      content.blur();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      dropEdit(f, content);
      content.blur();
    }
  });
}
