// Small element builders the settings pages and the board's panels share.
import { icon } from '../chrome/chrome-icons.js';

export function make(doc, tag, className, attrs = {}) {
  const el = doc.createElement(tag);
  if (className) el.className = className;
  for (const [k, v] of Object.entries(attrs)) if (v !== undefined && v !== null) el.setAttribute(k, String(v));
  return el;
}

export function textEl(doc, tag, className, text) {
  const el = make(doc, tag, className);
  el.textContent = text;
  return el;
}

export function section(doc, title) {
  const el = make(doc, 'section', 'settings-group');
  el.append(textEl(doc, 'h3', 'settings-heading', title));
  return el;
}

export function hint(doc, text) {
  return textEl(doc, 'p', 'settings-hint', text);
}

export function button(doc, label, key, className = 'btn') {
  const b = make(doc, 'button', className, { type: 'button', 'data-chrome-key': key });
  b.textContent = label;
  return b;
}

/** A check box with its label; `onChange(checked)`. */
export function checkbox(doc, label, checked, onChange) {
  const row = make(doc, 'label', 'settings-check');
  const box = make(doc, 'input', null, { type: 'checkbox' });
  box.checked = Boolean(checked);
  box.addEventListener('change', () => onChange(box.checked));
  row.append(box, textEl(doc, 'span', null, label));
  return { row, box };
}

/** A panel's header, "{prefix}-head": its title and a close button with the close icon. */
export function panelHead(doc, prefix, title, closeLabel) {
  const head = make(doc, 'header', `${prefix}-head`);
  const close = make(doc, 'button', `btn btn-quiet btn-icon ${prefix}-close`, {
    type: 'button',
    title: closeLabel,
    'aria-label': closeLabel,
    'data-chrome-key': `${prefix}-close`,
  });
  close.append(icon('close', { doc }));
  head.append(textEl(doc, 'h2', `${prefix}-title`, title), close);
  return { head, close };
}
