// The page's one modal dialog service: messages, confirmations, prompts, a choice, a small
// form and a progress box. At most one dialog exists; a new one cancels the old with the
// reason "superseded", so callers treat any cancelled result as "no".
//
// While open the dialog takes Escape, Enter and Tab on the document in the capture phase,
// before menus and the shortcut service, and keeps the focus inside its box. It holds the
// menu toolkit's owner key "dialog", so zen mode and teardown close it like any menu.

import { layerOf } from '../chrome/chrome-layers.js';
import { claimOwner, createPositioner, releaseOwnerIfHeld } from './menu-foundation.js';
import { cutText, textForm } from '../model/schema.js';
import { isTabKey } from '../common/keys.js';

export const DIALOG_OWNER = 'dialog';
// The stacking layer the backdrop is marked with; a layer table without it stops the module.
const DIALOG_LAYER = 'dialog';
layerOf(DIALOG_LAYER);
export const PRODUCT_NAME = 'Vantrel';

/** Each kind with the default label of its confirming button. */
export const DIALOG_KINDS = Object.freeze({
  message: 'OK',
  confirm: 'Continue',
  destructive: 'Delete',
  text: 'Save',
  path: 'Add',
  choice: 'Choose',
  form: 'Save',
  progress: 'Working',
});

const CAPS = Object.freeze({
  title: 200,
  body: 4000,
  pre: 20000,
  label: 60,
  placeholder: 200,
  value: 20000,
  choices: 100,
  choiceLabel: 200,
  fields: 24,
  fieldLabel: 120,
  reason: 300,
});
const CONTROLS = /[\u0000-\u001f\u007f-\u009f]/g;
const CONTROLS_BUT_BREAKS = /[\u0000-\u0009\u000b-\u001f\u007f-\u009f]/g;
const CONTROLS_BUT_BREAKS_AND_TABS = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/g;
const FORCED_REASONS = new Set(['superseded', 'released']);
const CHECK_THAT_VALUE = 'Check that value.';
const FIELD_LABELS = Object.freeze({ text: 'Text', path: 'Link or file path' });

const textOf = (v, cap) => cutText(textForm(v, cap + 1), cap);
const unixBreaks = (s) => s.replace(/\r\n?/g, '\n');
const line = (v, cap) => cutText(textForm(v, cap * 2 + 1).replace(CONTROLS, ''), cap);

/** Preformatted text: carriage returns become line breaks, breaks and tabs stay, other controls go. */
export function preText(text, max = CAPS.pre) {
  const cap = Number.isSafeInteger(max) && max > 0 ? max : CAPS.pre;
  return cutText(unixBreaks(textForm(text, cap * 2 + 1)).replace(CONTROLS_BUT_BREAKS_AND_TABS, ''), cap);
}

function bodyText(text) {
  const kept = unixBreaks(textForm(text, CAPS.body * 2 + 1)).replace(CONTROLS_BUT_BREAKS, '');
  return cutText(kept.replace(/\n{3,}/g, '\n\n'), CAPS.body);
}

// ---------------------------------------------------------------- the path rule

const PATH_SENTENCES = Object.freeze({
  empty: 'Enter a web link or a full file path.',
  badUrl: 'That web address is not valid.',
  notFull: 'Use an https:// address, or a complete file path starting with a drive letter or a slash.',
});
const WEB_LINK = /^https?:\/\//i;
const FULL_PATHS = Object.freeze([
  /^[A-Za-z]:[\\/]/, // a drive path
  /^\\\\[^\\/]+[\\/]/, // a network share: two back slashes, a server, a slash
  /^\/(?!\/)/, // an absolute path with one leading slash
]);

/** `{ok, value}` for a web link (normalised) or a full file path (as typed), else `{ok: false, reason}`. */
export function validatePath(text) {
  const t = textForm(text, CAPS.value + 1).trim();
  if (!t) return { ok: false, reason: PATH_SENTENCES.empty };
  if (WEB_LINK.test(t)) {
    try {
      return { ok: true, value: new URL(t).href };
    } catch {
      return { ok: false, reason: PATH_SENTENCES.badUrl };
    }
  }
  if (FULL_PATHS.some((re) => re.test(t))) return { ok: true, value: t };
  return { ok: false, reason: PATH_SENTENCES.notFull };
}

// ---------------------------------------------------------------- requests

function cleanChoice(choice, index) {
  const isObject = choice !== null && typeof choice === 'object';
  const value = isObject ? ('value' in choice ? choice.value : index) : (choice ?? index);
  const label = isObject && choice.label !== undefined ? choice.label : isObject ? value : choice;
  return { value, label: line(label, CAPS.choiceLabel) };
}

function cleanField(field, index) {
  const f = field !== null && typeof field === 'object' ? field : {};
  const label = line(f.label ?? '', CAPS.fieldLabel) || `Field ${index + 1}`;
  const name =
    f.name !== undefined && f.name !== null && textForm(f.name, 200) !== '' ? textForm(f.name, 200) : String(index);
  const color = f.type === 'color';
  return {
    label,
    name,
    value: textOf(f.value ?? '', CAPS.value),
    placeholder: line(f.placeholder ?? (color ? '#rrggbb' : ''), CAPS.placeholder),
    multiline: !color && f.multiline === true,
    type: color ? 'color' : 'text',
    pickerLabel: line(f.pickerLabel ?? '', CAPS.fieldLabel) || 'Colour picker',
    validate: typeof f.validate === 'function' ? f.validate : null,
  };
}

/** The request with every field cleaned and capped, and the defaults of its kind filled in. */
export function cleanDialogRequest(asked) {
  const s = asked !== null && typeof asked === 'object' ? asked : {};
  const kind = Object.hasOwn(DIALOG_KINDS, s.kind) ? s.kind : 'message';
  return {
    kind,
    title: line(s.title ?? '', CAPS.title) || PRODUCT_NAME,
    body: bodyText(s.body ?? ''),
    pre: s.pre === undefined || s.pre === null ? null : preText(s.pre),
    okLabel: line(s.okLabel ?? '', CAPS.label) || DIALOG_KINDS[kind],
    cancelLabel: line(s.cancelLabel ?? '', CAPS.label) || 'Cancel',
    cancelable: kind !== 'progress' && s.cancelable !== false,
    danger: kind === 'destructive' || s.danger === true,
    value: textOf(s.value ?? '', CAPS.value),
    placeholder: line(s.placeholder ?? '', CAPS.placeholder),
    choices: Array.isArray(s.choices) ? s.choices.slice(0, CAPS.choices).map(cleanChoice) : [],
    fields: Array.isArray(s.fields) ? s.fields.slice(0, CAPS.fields).map(cleanField) : [],
    validate: typeof s.validate === 'function' ? s.validate : null,
  };
}

// A check's answer as `{ok, value?}` or `{ok: false, reason}`; a check that throws refuses.
function runCheck(check, value) {
  let answer;
  try {
    answer = check(value);
  } catch {
    return { ok: false, reason: CHECK_THAT_VALUE };
  }
  if (answer === true) return { ok: true };
  if (!answer || typeof answer !== 'object' || answer.ok !== true) {
    const reason = answer && typeof answer === 'object' ? line(answer.reason ?? '', CAPS.reason) : '';
    return { ok: false, reason: reason || CHECK_THAT_VALUE };
  }
  return answer;
}

const settled = (ok, value, reason) =>
  Object.freeze(ok ? { ok: true, cancelled: false, value } : { ok: false, cancelled: true, reason, value: null });

// ---------------------------------------------------------------- elements

function el(doc, tag, className, attrs = {}) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
  return node;
}

let idCounter = 0;

function fieldRow(doc, label, control, extra) {
  const row = el(doc, 'label', 'dlg-field');
  const caption = el(doc, 'span', 'dlg-label');
  caption.textContent = label;
  row.append(caption, ...(extra ? [extra] : []), control);
  return row;
}

function textControl(doc, { value, placeholder, multiline }) {
  const input = el(doc, multiline ? 'textarea' : 'input', 'dlg-input');
  if (!multiline) input.type = 'text';
  if (multiline) input.rows = 4;
  input.value = value;
  if (placeholder) input.placeholder = placeholder;
  input.spellcheck = false;
  return input;
}

// A colour swatch beside a text box, kept in step both ways.
function colourRow(doc, field) {
  const text = textControl(doc, { value: field.value, placeholder: field.placeholder, multiline: false });
  const swatch = el(doc, 'input', 'dlg-swatch', { type: 'color', 'aria-label': field.pickerLabel });
  const accepted = (v) => {
    if (!field.validate) return null;
    const answer = runCheck(field.validate, v);
    return answer.ok ? textForm(answer.value ?? v, 64) : null;
  };
  const start = accepted(field.value);
  if (start) swatch.value = start;
  swatch.addEventListener('input', () => {
    text.value = swatch.value.toLowerCase();
  });
  text.addEventListener('input', () => {
    const v = accepted(text.value);
    if (v) swatch.value = v;
  });
  const pair = el(doc, 'span', 'dlg-colour');
  pair.append(swatch, text);
  return { row: fieldRow(doc, field.label, pair), input: text };
}

function choiceRows(doc, choices, groupName, title) {
  const group = el(doc, 'div', 'dlg-choice', { role: 'radiogroup', 'aria-label': title });
  const radios = choices.map((choice, i) => {
    const row = el(doc, 'label', 'dlg-choice-row');
    const radio = el(doc, 'input', 'dlg-radio', { type: 'radio', name: groupName });
    radio.checked = i === 0;
    const caption = el(doc, 'span', 'dlg-label');
    caption.textContent = choice.label;
    row.append(radio, caption);
    group.append(row);
    return radio;
  });
  return { group, radios };
}

// The fields a dialog asks for: one text line, a group of choices, or a form's fields.
function buildFields(doc, req, id) {
  const inputs = [];
  let radios = [];
  const fields = el(doc, 'div', 'dlg-fields');
  if (req.kind === 'text' || req.kind === 'path') {
    const input = textControl(doc, { value: req.value, placeholder: req.placeholder, multiline: false });
    fields.append(fieldRow(doc, FIELD_LABELS[req.kind], input));
    inputs.push(input);
  } else if (req.kind === 'choice') {
    const built = choiceRows(doc, req.choices, `${id}-choice`, req.title);
    fields.append(built.group);
    radios = built.radios;
  } else if (req.kind === 'form') {
    for (const field of req.fields) {
      const made = field.type === 'color' ? colourRow(doc, field) : null;
      const input = made ? made.input : textControl(doc, field);
      fields.append(made ? made.row : fieldRow(doc, field.label, input));
      inputs.push(input);
    }
  }
  return { fields, inputs, radios };
}

// A progress box's status line, or the Cancel and OK buttons.
function buildActions(doc, req, box) {
  let cancelButton = null;
  let okButton = null;
  if (req.kind === 'progress') {
    const status = el(doc, 'p', 'dlg-progress', { role: 'status' });
    status.textContent = req.okLabel;
    box.append(status);
  } else {
    const actions = el(doc, 'div', 'modal-actions');
    if (req.cancelable) {
      cancelButton = el(doc, 'button', 'btn', { type: 'button', 'data-dialog-button': 'cancel' });
      cancelButton.textContent = req.cancelLabel;
      actions.append(cancelButton);
    }
    okButton = el(doc, 'button', req.danger ? 'btn btn-danger' : 'btn btn-primary', {
      type: 'button',
      'data-dialog-button': 'ok',
    });
    okButton.textContent = req.okLabel;
    actions.append(okButton);
    box.append(actions);
  }
  return { cancelButton, okButton };
}

function buildElements(doc, req) {
  const id = `vandialog-${++idCounter}`;
  const back = el(doc, 'div', 'modal-back', {
    'data-chrome-layer': DIALOG_LAYER,
    'data-dialog-kind': req.kind,
    'data-confirm': '',
  });
  const box = el(
    doc,
    'div',
    ['modal', req.danger && 'modal-danger', req.pre !== null && 'modal-reading'].filter(Boolean).join(' '),
    {
      role: 'dialog',
      'aria-modal': 'true',
      'aria-labelledby': `${id}-title`,
      // A click on the box's text focuses the box itself rather than the page behind it.
      tabindex: '-1',
    },
  );
  const title = el(doc, 'h2', 'modal-title', { id: `${id}-title` });
  title.textContent = req.title;
  const body = el(doc, 'p', 'modal-body', { id: `${id}-body` });
  body.textContent = req.body;
  body.hidden = req.body === '';
  if (req.body) box.setAttribute('aria-describedby', body.id);
  box.append(title, body);

  if (req.pre !== null) {
    const pre = el(doc, 'pre', 'modal-pre', { tabindex: '0' });
    pre.textContent = req.pre;
    box.append(pre);
  }

  const { fields, inputs, radios } = buildFields(doc, req, id);
  if (fields.childElementCount) box.append(fields);

  const error = el(doc, 'p', 'dlg-error', { role: 'alert' });
  box.append(error);

  const { cancelButton, okButton } = buildActions(doc, req, box);
  back.append(box);
  return { back, box, error, inputs, radios, cancelButton, okButton };
}

// ---------------------------------------------------------------- the open dialog

let current = null;

const TAB_STOPS = 'button:not([disabled]), input:not([disabled]), textarea:not([disabled])';

function openDialog(asked) {
  const req = cleanDialogRequest(asked);
  const doc = asked?.doc ?? globalThis.document;
  current?.cancel('superseded');

  const parts = buildElements(doc, req);
  // The open dialog's state record; the free functions below take it.
  const d = {
    req,
    doc,
    parts,
    box: parts.box,
    previousFocus: doc.activeElement,
    resolve: null,
    done: false,
    positioner: null,
    handle: null,
  };
  const promise = new Promise((r) => {
    d.resolve = r;
  });
  d.onKey = (event) => onKey(d, event);
  d.onFocusIn = (event) => {
    // The focus never leaves the dialog: anything focused outside is brought back in.
    if (!d.done && !d.box.contains(event.target)) firstStop(d).focus();
  };
  const { back, box } = parts;
  back.addEventListener('mousedown', (event) => {
    if (event.target !== back) return;
    event.preventDefault();
    cancel(d, 'backdrop');
  });
  parts.cancelButton?.addEventListener('click', () => cancel(d, 'button'));
  parts.okButton?.addEventListener('click', () => submit(d));

  d.handle = {
    anchor: back,
    kind: req.kind,
    cancel: (reason, options) => cancel(d, reason, options),
    close: (value) => settle(d, settled(true, value)),
    destroy: () => cancel(d, 'released', { force: true }),
  };
  current = d.handle;
  doc.body.append(back);
  claimOwner(DIALOG_OWNER, d.handle);
  d.positioner = createPositioner({
    anchor: back,
    surface: box,
    placement: 'center',
    writeRect: 'style',
    onDetach: () => cancel(d, 'released', { force: true }),
  });
  d.positioner.open();
  doc.addEventListener('keydown', d.onKey, true);
  doc.addEventListener('focusin', d.onFocusIn, true);
  firstStop(d).focus();
  return { promise, close: d.handle.close };
}

const tabStops = (d) => [...d.box.querySelectorAll(TAB_STOPS)].filter((n) => !n.hidden);
const firstStop = (d) => d.parts.inputs[0] ?? d.parts.radios[0] ?? d.parts.okButton ?? d.parts.cancelButton ?? d.box;

function settle(d, result) {
  if (d.done) return;
  d.done = true;
  const { doc, previousFocus } = d;
  doc.removeEventListener('keydown', d.onKey, true);
  doc.removeEventListener('focusin', d.onFocusIn, true);
  d.positioner?.destroy();
  d.parts.back.remove();
  if (current === d.handle) current = null;
  releaseOwnerIfHeld(DIALOG_OWNER, d.handle);
  if (previousFocus && previousFocus.isConnected && typeof previousFocus.focus === 'function') previousFocus.focus();
  d.resolve(result);
}

function cancel(d, reason, { force = false } = {}) {
  if (d.done) return false;
  if (!d.req.cancelable && !force && !FORCED_REASONS.has(reason)) return false;
  settle(d, settled(false, null, reason));
  return true;
}

function collect(d) {
  const { req, parts } = d;
  if (req.kind === 'choice') {
    const at = parts.radios.findIndex((r) => r.checked);
    return at < 0 ? null : req.choices[at].value;
  }
  if (req.kind === 'text' || req.kind === 'path') return parts.inputs[0].value;
  if (req.kind === 'form') return Object.fromEntries(req.fields.map((f, i) => [f.name, parts.inputs[i].value]));
  return true;
}

function submit(d) {
  const { req, parts } = d;
  if (d.done || req.kind === 'progress') return;
  const value = collect(d);
  const check = req.validate ?? (req.kind === 'path' ? validatePath : null);
  const answer = check ? runCheck(check, value) : { ok: true };
  if (!answer.ok) {
    parts.error.textContent = answer.reason;
    (parts.inputs[0] ?? parts.radios[0] ?? parts.okButton)?.focus();
    return;
  }
  settle(d, settled(true, answer.value !== undefined ? answer.value : value));
}

function cycleFocus(d, backwards) {
  const list = tabStops(d);
  if (list.length === 0) return;
  const at = list.indexOf(d.doc.activeElement);
  const next = backwards ? (at <= 0 ? list.length - 1 : at - 1) : at < 0 || at === list.length - 1 ? 0 : at + 1;
  list[next].focus();
}

function onKey(d, event) {
  if (d.done) return;
  const take = () => {
    event.preventDefault();
    event.stopPropagation();
  };
  if (event.key === 'Escape' || event.key === 'Esc') {
    take();
    cancel(d, 'escape');
  } else if (isTabKey(event)) {
    take();
    cycleFocus(d, event.shiftKey);
  } else if (event.key === 'Enter') {
    if (event.target?.tagName === 'TEXTAREA' && d.box.contains(event.target)) return;
    take();
    if (d.req.kind === 'progress' || event.isComposing) return;
    // Enter on the focused Cancel button cancels: it must never confirm a deletion.
    if (d.parts.cancelButton && event.target === d.parts.cancelButton) cancel(d, 'button');
    else submit(d);
  }
}

/** Opens a dialog of the kind named in the request; answers a promise of its result. */
export function openDialogKind(asked) {
  return openDialog(asked).promise;
}

/** Cancels the open dialog, even a progress box, with the reason ("harness" by default). */
export function closeAnyDialog(reason = 'harness') {
  return current ? current.cancel(textForm(reason, 200) || 'harness', { force: true }) : false;
}

export function dialogIsOpen() {
  return current !== null;
}

const opener = (kind) => (asked) => openDialog({ ...(asked ?? {}), kind }).promise;

export const dialog = Object.freeze({
  message: opener('message'),
  confirm: opener('confirm'),
  destructive: opener('destructive'),
  text: opener('text'),
  path: opener('path'),
  choice: opener('choice'),
  form: opener('form'),
  /** A box the user cannot cancel: `{promise, close(value)}`. */
  progress(asked) {
    const { promise, close } = openDialog({ ...(asked ?? {}), kind: 'progress' });
    return { promise, close };
  },
});
