// The card panel's fields: Status, Display, Content, Due, Tags, Judgment and the size boxes with
// the text-area handles. Edits go into the draft under the card that was current when the field
// took the focus; Status, the size boxes, the handles and the format menu commit at once.
import { STATUS_VALUES, readField, cleanDue } from '../model/schema.js';
import { ratioRefusal } from '../model/model.js';
import { icon } from '../chrome/chrome-icons.js';
import { SIZE_LIMITS, textAreaLimits, fitScaleFor, readScale, isAspectLocked } from '../interaction/node-size.js';
import { renderLine, renderMarkdown, domToLine, domToMarkdown } from './markdown.js';
import { createFormatMenu } from './format-menu.js';
import { STATUS_WORDS } from './words.js';
import { shownSize, sizeRefusal, boxChars, lockedHeightSentence } from './size-row.js';
import { elementMaker } from './dom.js';
import { pastedText } from '../interaction/paste-cap.js';

export const JUDGMENT_PLACEHOLDER = 'How should this node be judged?';
const SCALE_STEP = 0.03;
const TITLES = Object.freeze({
  width: 'How wide this card is drawn, in board pixels. Type to resize it — there is no Save.',
  height: 'How tall this card is drawn, in board pixels. Type to resize it — there is no Save.',
  handleW: 'Text area — drag left and right to set the width',
  handleH: 'Text area — drag up and down to set the height',
});

const isTyping = (el) => el && el.ownerDocument.activeElement === el;

export function buildCardFields(ctx) {
  const { doc, store, draft, say, measure, cameraScale, cardEl, currentId, emit, frame } = ctx;
  const make = elementMaker(doc);
  const row = (name, label, ...parts) => {
    const el = make('div', 'insp-row', { 'data-row': name });
    const head = make('div', 'insp-row-head');
    head.append(make('span', 'insp-label', {}, label));
    el.append(head, ...parts);
    return { el, head };
  };
  const button = (className, title, content) => {
    const b = make('button', `btn btn-quiet ${className}`, { type: 'button', title, 'aria-label': title });
    if (typeof content === 'string') b.textContent = content;
    else if (content) b.append(content);
    return b;
  };

  // The card each field's edits belong to: the one current when the field took the focus.
  const owners = new WeakMap();
  const ownerOf = (el) => owners.get(el) ?? currentId();
  const node = (id) => (id && Object.hasOwn(store.doc?.nodes ?? {}, id) ? store.doc.nodes[id] : null);
  const stored = (id, name) => {
    const n = node(id);
    return n ? readField(n, name) : '';
  };
  const track = (el) => el.addEventListener('focusin', () => owners.set(el, currentId()));

  // ---------------------------------------------------------------- Status
  const status = make('select', 'insp-status', { 'aria-label': 'Status' });
  for (const value of STATUS_VALUES) status.append(new Option(STATUS_WORDS[value], value));
  track(status);
  status.addEventListener('change', () => {
    const id = ownerOf(status);
    draft.edit(id, 'status', status.value);
    draft.save(id, 'status');
  });
  const statusRow = row('status', 'Status', status);

  // ---------------------------------------------------------------- Display
  const display = make('div', 'insp-field insp-display', {
    contenteditable: 'true',
    role: 'textbox',
    'aria-label': 'Display',
    'data-placeholder': 'Display',
    spellcheck: 'true',
  });
  track(display);
  const handleW = button('insp-handle', TITLES.handleW, '↔');
  const handleH = button('insp-handle', TITLES.handleH, '↕');
  const formatButton = button('insp-format', 'Format Display', 'Aa');
  formatButton.setAttribute('aria-haspopup', 'menu');
  formatButton.setAttribute('aria-expanded', 'false');
  const micDisplay = button('insp-mic', 'Dictate into Display', icon('mic', { doc }));
  const displayRow = row('text', 'Display', display);
  displayRow.head.append(handleW, handleH, formatButton, micDisplay);
  const format = createFormatMenu({
    field: display,
    button: formatButton,
    onApply: (text) => {
      const id = ownerOf(display);
      draft.edit(id, 'text', text);
      draft.save(id, 'text');
    },
  });

  // ---------------------------------------------------------------- Content
  const content = make('div', 'insp-field insp-content', {
    contenteditable: 'true',
    role: 'textbox',
    'aria-multiline': 'true',
    'aria-label': 'Content',
    'data-placeholder': 'Content',
    spellcheck: 'true',
  });
  track(content);
  const micContent = button('insp-mic', 'Dictate into Content', icon('mic', { doc }));
  const contentRow = row('body', 'Content', content);
  contentRow.head.append(micContent);

  const readers = new Map([
    [display, ['text', domToLine]],
    [content, ['body', domToMarkdown]],
  ]);
  const painters = new Map([
    [display, renderLine],
    [content, renderMarkdown],
  ]);
  // The words selected inside `field`, which a paste replaces.
  const selectedIn = (field) => {
    const sel = doc.getSelection?.();
    return sel && sel.rangeCount > 0 && field.contains(sel.getRangeAt(0).commonAncestorContainer)
      ? sel.toString().length
      : 0;
  };
  for (const [field, [name, read]] of readers) {
    field.addEventListener('input', () => draft.edit(ownerOf(field), name, read(field)));
    field.addEventListener('paste', (event) => {
      event.preventDefault();
      const oneLine = field === display;
      const text = pastedText(event, {
        field: name,
        length: read(field).length,
        selected: selectedIn(field),
        oneLine,
        say: (t) => say(t, 'bad'),
      });
      if (!oneLine && /[\r\n]/.test(text)) insertLines(field, text);
      else insertAtCaret(field, text);
    });
  }

  // Lines typed in through the editing command each become a paragraph of their own and an
  // input event, which for a paste of many lines holds the page for seconds. They go into the
  // field's markup at the caret instead, and the field is drawn again once.
  const CARET = '\uE000';
  function insertLines(field, text) {
    field.focus();
    const sel = doc.getSelection?.();
    const mark = doc.createTextNode(CARET);
    if (sel && sel.rangeCount > 0 && field.contains(sel.getRangeAt(0).commonAncestorContainer)) {
      const range = sel.getRangeAt(0);
      range.deleteContents();
      range.insertNode(mark);
    } else {
      field.append(mark);
    }
    const md = domToMarkdown(field);
    const at = md.indexOf(CARET);
    const before = at >= 0 ? md.slice(0, at) : md;
    const after = at >= 0 ? md.slice(at + CARET.length) : '';
    renderMarkdown(field, `${before}${text.replaceAll(CARET, '')}${CARET}${after}`, doc);
    const walker = doc.createTreeWalker(field, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const i = node.data.indexOf(CARET);
      if (i < 0) continue;
      node.deleteData(i, CARET.length);
      sel?.removeAllRanges();
      const range = doc.createRange();
      range.setStart(node, i);
      range.collapse(true);
      sel?.addRange(range);
      break;
    }
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }
  const dropEdit = (field) => {
    const [name] = readers.get(field);
    const id = ownerOf(field);
    draft.edit(id, name, stored(id, name));
    painters.get(field)(field, stored(id, name), doc);
  };
  display.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.isComposing) {
      event.preventDefault();
      ctx.saveCard(ownerOf(display));
      display.blur();
    } else if (event.key === 'Escape' && !format.isOpen()) {
      event.preventDefault();
      dropEdit(display);
      display.blur();
    }
  });
  content.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      ctx.saveCard(ownerOf(content));
      content.blur();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      dropEdit(content);
      content.blur();
    }
  });

  // Focuses the field and types the text at its caret, as the user would.
  function insertAtCaret(field, text) {
    if (typeof text !== 'string' || text === '' || !field) return;
    field.focus();
    let done = false;
    try {
      done = doc.execCommand('insertText', false, text);
    } catch {
      done = false;
    }
    if (!done) {
      const sel = doc.getSelection?.();
      if (sel && sel.rangeCount > 0 && field.contains(sel.getRangeAt(0).commonAncestorContainer)) {
        const range = sel.getRangeAt(0);
        range.deleteContents();
        const textNode = doc.createTextNode(text);
        range.insertNode(textNode);
        range.setStartAfter(textNode);
        range.collapse(true);
        sel.removeAllRanges();
        sel.addRange(range);
      } else {
        field.append(doc.createTextNode(text));
      }
    }
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }

  // ---------------------------------------------------------------- Due, Judgment
  // The date is typed as year-month-day: the window's engine draws a date field it cannot type
  // into (its calendar takes every key), so the field is a text field, and the engine's calendar
  // opens from the button beside the label through a date field of its own kept out of sight.
  const due = make('input', 'insp-due', {
    type: 'text',
    inputmode: 'numeric',
    maxlength: '10',
    spellcheck: 'false',
    autocomplete: 'off',
    title: 'Year, month and day, for example 2031-03-05',
    'aria-label': 'Due',
  });
  track(due);
  const markDue = () => due.toggleAttribute('data-empty', due.value === '');
  // A date is taken once it is whole (or the field is emptied); half typed, it waits.
  const takeDue = () => {
    const typed = due.value.trim();
    const clean = cleanDue(typed);
    due.toggleAttribute('aria-invalid', typed !== '' && clean === '');
    if (typed === '' || clean !== '') draft.edit(ownerOf(due), 'due', clean);
  };
  due.addEventListener('input', () => {
    markDue();
    takeDue();
  });
  // Left half typed, the field shows the date the card keeps.
  due.addEventListener('blur', () => {
    if (due.hasAttribute('aria-invalid')) {
      due.value = draft.value(ownerOf(due), 'due') ?? '';
      due.removeAttribute('aria-invalid');
    }
    markDue();
  });
  const picker = make('input', 'insp-due-picker', { type: 'date', tabindex: '-1', 'aria-hidden': 'true' });
  picker.addEventListener('input', () => {
    if (picker.value === '') return;
    due.value = picker.value;
    due.dispatchEvent(new Event('input', { bubbles: true }));
  });
  const calendar = button('insp-due-calendar', 'Pick the date from a calendar', icon('calendar'));
  calendar.addEventListener('click', () => {
    // the day picked belongs to the card shown now
    owners.set(due, currentId());
    picker.value = cleanDue(due.value);
    try {
      picker.showPicker();
    } catch {
      // An engine without a calendar: the date is typed.
    }
  });
  const calendarSeat = make('span', 'insp-due-calendar-seat');
  calendarSeat.append(calendar, picker);
  const dueRow = row('due', 'Due', due);
  dueRow.head.append(calendarSeat);

  const judgment = make('textarea', 'insp-judgment', {
    rows: '3',
    placeholder: JUDGMENT_PLACEHOLDER,
    'aria-label': 'Judgment',
  });
  track(judgment);
  judgment.addEventListener('input', () => draft.edit(ownerOf(judgment), 'judgment', judgment.value));
  judgment.addEventListener('paste', (event) => {
    event.preventDefault();
    const selected = judgment.selectionEnd - judgment.selectionStart;
    const text = pastedText(event, {
      field: 'judgment',
      length: judgment.value.length,
      selected,
      say: (t) => say(t, 'bad'),
    });
    if (text === '') return;
    let done = false;
    try {
      done = doc.execCommand('insertText', false, text);
    } catch {
      done = false;
    }
    if (!done) {
      judgment.setRangeText(text, judgment.selectionStart, judgment.selectionEnd, 'end');
      judgment.dispatchEvent(new Event('input', { bubbles: true }));
    }
  });
  judgment.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      ctx.saveCard(ownerOf(judgment));
      judgment.blur();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      const id = ownerOf(judgment);
      draft.edit(id, 'judgment', stored(id, 'judgment'));
      judgment.value = stored(id, 'judgment');
      judgment.blur();
    }
  });
  const judgmentRow = row('judgment', 'Judgment', judgment);

  // ---------------------------------------------------------------- Tags
  const tagChips = make('div', 'insp-tags');
  const tagInput = make('input', 'insp-tag-input', {
    type: 'text',
    placeholder: 'Add a tag, Enter',
    'aria-label': 'Add a tag',
  });
  track(tagInput);
  const tagList = (id) => {
    const list = draft.value(id, 'tags');
    return Array.isArray(list) ? list : [];
  };
  const addTags = () => {
    const pieces = tagInput.value
      .split(',')
      .map((t) => t.trim())
      .filter(Boolean);
    tagInput.value = '';
    if (pieces.length === 0) return;
    const id = ownerOf(tagInput);
    draft.edit(id, 'tags', [...tagList(id), ...pieces]);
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
  const tagsRow = row('tags', 'Tags', tagChips, tagInput);

  function paintTags(id) {
    tagChips.replaceChildren(
      ...tagList(id).map((tag, index) => {
        const chip = button('insp-tag', `Remove "${tag}"`, `${tag} ×`);
        chip.addEventListener('click', () => {
          const list = tagList(id).filter((_, i) => i !== index);
          draft.edit(id, 'tags', list);
        });
        return chip;
      }),
    );
  }

  // ---------------------------------------------------------------- Size boxes and handles
  const widthBox = make('input', 'insp-size-box', {
    type: 'text',
    inputmode: 'numeric',
    'aria-label': 'Card width in pixels',
    'data-axis': 'boxW',
  });
  const heightBox = make('input', 'insp-size-box', {
    type: 'text',
    inputmode: 'numeric',
    'aria-label': 'Card height in pixels',
    'data-axis': 'boxH',
  });
  const sizeEl = make('span', 'insp-size');
  sizeEl.append(widthBox, make('span', 'insp-size-x', {}, '×'), heightBox);
  let previewed = null; // {w, h} while something else previews this card's size

  const setBox = (box, value) => {
    box.value = String(Math.round(value));
    box.size = boxChars(box.value);
  };
  const unmark = (box) => {
    box.classList.remove('is-refusing');
    box.removeAttribute('aria-invalid');
  };

  function paintSize(id) {
    const n = node(id);
    if (!n) return;
    const size = previewed ?? shownSize(n, measure(id));
    const locked = isAspectLocked(n);
    for (const [box, value] of [
      [widthBox, size.w],
      [heightBox, size.h],
    ]) {
      if (isTyping(box)) continue;
      setBox(box, value);
      unmark(box);
    }
    widthBox.title = TITLES.width;
    heightBox.disabled = locked;
    heightBox.title = locked ? lockedHeightSentence(n) : TITLES.height;
  }

  function typedSize(box) {
    const id = ownerOf(box);
    const axis = box.dataset.axis;
    box.value = box.value.replace(/\D+/g, '');
    box.size = boxChars(box.value);
    const n = node(id);
    if (!n) return;
    const value = box.value === '' ? 0 : Number(box.value);
    const refusal =
      sizeRefusal(n, axis, box.value, measure(id)) ||
      (value > 0 ? (ratioRefusal(store.doc, id, { [axis]: value }) ?? '') : '');
    if (refusal) {
      box.classList.add('is-refusing');
      box.setAttribute('aria-invalid', 'true');
      box.title = refusal;
      return;
    }
    unmark(box);
    box.title = axis === 'boxW' ? TITLES.width : TITLES.height;
    draft.edit(id, axis, value);
    draft.save(id, axis);
  }
  for (const box of [widthBox, heightBox]) {
    track(box);
    box.addEventListener('input', () => typedSize(box));
    box.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        box.blur();
      } else if (event.key === 'Escape') {
        event.preventDefault();
        box.blur();
      }
    });
    box.addEventListener('blur', () => paintSize(currentId()));
  }

  // Dragging a handle sizes the card live; the release commits the size, then fits the text.
  function dragHandle(handle, axis) {
    handle.addEventListener('pointerdown', (event) => {
      const id = currentId();
      const n = node(id);
      if (!n || event.button !== 0) return;
      event.preventDefault();
      const start = shownSize(n, measure(id));
      const el = cardEl(id);
      const text = el?.querySelector?.('.node-text');
      const limits = textAreaLimits(start, text ? { w: text.scrollWidth, h: text.scrollHeight } : null);
      const scale = Math.max(0.05, Number(cameraScale()) || 1);
      const from = { x: event.clientX, y: event.clientY };
      let size = { ...start };
      handle.setPointerCapture?.(event.pointerId);
      const move = (e) => {
        const w = Math.round(start.w + (e.clientX - from.x) / scale);
        const h = Math.round(start.h + (e.clientY - from.y) / scale);
        size =
          axis === 'boxW'
            ? { w: Math.min(limits.maxW, Math.max(SIZE_LIMITS.minW, w)), h: start.h }
            : { w: start.w, h: Math.min(limits.maxH, Math.max(SIZE_LIMITS.minH, h)) };
        emit('size-preview', { id, w: size.w, h: size.h });
        if (el) {
          el.style.width = `${size.w}px`;
          el.style.minWidth = `${size.w}px`;
          el.style.maxWidth = `${size.w}px`;
          el.style.minHeight = `${size.h}px`;
        }
      };
      const up = () => {
        handle.removeEventListener('pointermove', move);
        handle.removeEventListener('pointerup', up);
        handle.removeEventListener('pointercancel', up);
        emit('size-preview', { id: null, w: 0, h: 0 });
        const value = axis === 'boxW' ? size.w : size.h;
        const current = node(id);
        const fine =
          current &&
          !sizeRefusal(current, axis, String(value), measure(id)) &&
          !ratioRefusal(store.doc, id, { [axis]: value });
        if (fine && value !== (axis === 'boxW' ? start.w : start.h)) {
          draft.edit(id, axis, value);
          draft.save(id, axis);
        }
        frame(() => {
          if (el) for (const p of ['width', 'minWidth', 'maxWidth', 'minHeight']) el.style[p] = '';
          frame(() => fitText(id));
        });
      };
      handle.addEventListener('pointermove', move);
      handle.addEventListener('pointerup', up);
      handle.addEventListener('pointercancel', up);
    });
  }
  dragHandle(handleW, 'boxW');
  dragHandle(handleH, 'boxH');

  // The largest text scale at which the card keeps its height, written when it moved by 3 % or more.
  function fitText(id) {
    const el = cardEl(id);
    const n = node(id);
    if (!el || !n || !el.isConnected) return;
    const height = el.offsetHeight;
    const before = el.style.getPropertyValue('--node-scale');
    const found = fitScaleFor((scale) => {
      el.style.setProperty('--node-scale', String(scale));
      return el.offsetHeight <= height + 1;
    });
    if (before) el.style.setProperty('--node-scale', before);
    else el.style.removeProperty('--node-scale');
    const was = readScale(n);
    if (found === null || Math.abs(found - was) / was < SCALE_STEP) return;
    draft.edit(id, 'boxScale', found);
    draft.save(id, 'boxScale');
  }

  // ---------------------------------------------------------------- painting
  function paint(id, full) {
    owners.set(status, id);
    if (!isTyping(status)) status.value = draft.value(id, 'status') ?? '';
    if (!isTyping(display) && ctx.dictatingInto() !== display) renderLine(display, draft.value(id, 'text') ?? '', doc);
    if (!isTyping(content) && ctx.dictatingInto() !== content)
      renderMarkdown(content, draft.value(id, 'body') ?? '', doc);
    dueRow.el.hidden = !full;
    tagsRow.el.hidden = !full;
    judgmentRow.el.hidden = !full;
    if (full) {
      if (!isTyping(due)) due.value = draft.value(id, 'due') ?? '';
      markDue();
      if (!isTyping(judgment)) judgment.value = draft.value(id, 'judgment') ?? '';
      paintTags(id);
    }
    paintSize(id);
  }

  function preview(p) {
    const id = currentId();
    if (p?.id && p.id === id) {
      previewed = { w: p.w, h: p.h };
      paintSize(id);
    } else if (previewed) {
      previewed = null;
      frame(() => paintSize(currentId()));
    }
  }

  return {
    rows: {
      status: statusRow.el,
      text: displayRow.el,
      body: contentRow.el,
      due: dueRow.el,
      tags: tagsRow.el,
      judgment: judgmentRow.el,
    },
    fields: { display, content, judgment, status, due, tagInput },
    mics: { display: micDisplay, content: micContent },
    sizeEl,
    paint,
    preview,
    insertAtCaret,
    closeFormat: () => format.close(),
    formatMenu: format,
    readField: (field) => (readers.has(field) ? readers.get(field)[1](field) : ''),
    nameOf: (field) => (readers.has(field) ? readers.get(field)[0] : null),
    ownerOf,
  };
}
