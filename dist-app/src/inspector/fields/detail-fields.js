// The rows the full card panel adds: Due (typed as year-month-day, with the engine's calendar
// beside it), Judgment (Ctrl+Enter saves, Escape drops the edit) and Tags (chips, typed in with
// Enter or a comma). Each goes into the draft as typed.

import { cleanDue } from '../../model/schema.js';
import { icon } from '../../chrome/chrome-icons.js';
import { pastedText } from '../../interaction/paste-cap.js';
import { button, ownerOf, row, stored, track } from './record.js';
import { typeInFocus } from './caret.js';

export const JUDGMENT_PLACEHOLDER = 'How should this node be judged?';

export const markDue = (f) => f.due.toggleAttribute('data-empty', f.due.value === '');

// The date is typed as year-month-day: the window's engine draws a date field it cannot type
// into (its calendar takes every key), so the field is a text field, and the engine's calendar
// opens from the button beside the label through a date field of its own kept out of sight.
export function buildDue(f) {
  const { draft } = f;
  const due = f.make('input', 'insp-due', {
    type: 'text',
    inputmode: 'numeric',
    maxlength: '10',
    spellcheck: 'false',
    autocomplete: 'off',
    title: 'Year, month and day, for example 2031-03-05',
    'aria-label': 'Due',
  });
  f.due = due;
  track(f, due);
  // A date is taken once it is whole (or the field is emptied); half typed, it waits.
  const takeDue = () => {
    const typed = due.value.trim();
    const clean = cleanDue(typed);
    due.toggleAttribute('aria-invalid', typed !== '' && clean === '');
    if (typed === '' || clean !== '') draft.edit(ownerOf(f, due), 'due', clean);
  };
  due.addEventListener('input', () => {
    markDue(f);
    takeDue();
  });
  // Left half typed, the field shows the date the card keeps.
  due.addEventListener('blur', () => {
    if (due.hasAttribute('aria-invalid')) {
      due.value = draft.value(ownerOf(f, due), 'due') ?? '';
      due.removeAttribute('aria-invalid');
    }
    markDue(f);
  });
  f.dueRow = row(f, 'due', 'Due', due);
  f.dueRow.head.append(calendarSeat(f, due));
}

function calendarSeat(f, due) {
  const picker = f.make('input', 'insp-due-picker', { type: 'date', tabindex: '-1', 'aria-hidden': 'true' });
  picker.addEventListener('input', () => {
    if (picker.value === '') return;
    due.value = picker.value;
    due.dispatchEvent(new Event('input', { bubbles: true }));
  });
  const calendar = button(f, 'insp-due-calendar', 'Pick the date from a calendar', icon('calendar'));
  calendar.addEventListener('click', () => {
    // the day picked belongs to the card shown now
    f.owners.set(due, f.currentId());
    picker.value = cleanDue(due.value);
    try {
      picker.showPicker();
    } catch {
      // An engine without a calendar: the date is typed.
    }
  });
  const seat = f.make('span', 'insp-due-calendar-seat');
  seat.append(calendar, picker);
  return seat;
}

export function buildJudgment(f) {
  const { draft, doc } = f;
  const judgment = f.make('textarea', 'insp-judgment', {
    rows: '3',
    placeholder: JUDGMENT_PLACEHOLDER,
    'aria-label': 'Judgment',
  });
  f.judgment = judgment;
  track(f, judgment);
  judgment.addEventListener('input', () => draft.edit(ownerOf(f, judgment), 'judgment', judgment.value));
  judgment.addEventListener('paste', (event) => {
    event.preventDefault();
    const selected = judgment.selectionEnd - judgment.selectionStart;
    const text = pastedText(event, {
      field: 'judgment',
      length: judgment.value.length,
      selected,
      say: (t) => f.say(t, 'bad'),
    });
    if (text === '') return;
    if (!typeInFocus(doc, text)) {
      judgment.setRangeText(text, judgment.selectionStart, judgment.selectionEnd, 'end');
      judgment.dispatchEvent(new Event('input', { bubbles: true }));
    }
  });
  judgment.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      f.ctx.saveCard(ownerOf(f, judgment));
      judgment.blur();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      const id = ownerOf(f, judgment);
      draft.edit(id, 'judgment', stored(f, id, 'judgment'));
      judgment.value = stored(f, id, 'judgment');
      judgment.blur();
    }
  });
  f.judgmentRow = row(f, 'judgment', 'Judgment', judgment);
}

function tagList(f, id) {
  const list = f.draft.value(id, 'tags');
  return Array.isArray(list) ? list : [];
}

export function buildTags(f) {
  const tagChips = f.make('div', 'insp-tags');
  const tagInput = f.make('input', 'insp-tag-input', {
    type: 'text',
    placeholder: 'Add a tag, Enter',
    'aria-label': 'Add a tag',
  });
  track(f, tagInput);
  const addTags = () => {
    const pieces = tagInput.value
      .split(',')
      .map((t) => t.trim())
      .filter(Boolean);
    tagInput.value = '';
    if (pieces.length === 0) return;
    const id = ownerOf(f, tagInput);
    f.draft.edit(id, 'tags', [...tagList(f, id), ...pieces]);
  };
  tagInput.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.isComposing) {
      event.preventDefault();
      addTags();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      tagInput.value = '';
    }
  });
  tagInput.addEventListener('blur', addTags);
  f.tagChips = tagChips;
  f.tagInput = tagInput;
  f.tagsRow = row(f, 'tags', 'Tags', tagChips, tagInput);
}

export function paintTags(f, id) {
  f.tagChips.replaceChildren(
    ...tagList(f, id).map((tag, index) => {
      const chip = button(f, 'insp-tag', `Remove "${tag}"`, `${tag} ×`);
      chip.addEventListener('click', () => {
        const list = tagList(f, id).filter((_, i) => i !== index);
        f.draft.edit(id, 'tags', list);
      });
      return chip;
    }),
  );
}
