// The ACP block's nodes, built once in the order a reader meets them: the warning and the
// explanation, saved connections, the recipe search and Detect, the program and its arguments,
// the board door, sign-in, the buttons and the note with its details.
import { icon } from '../../chrome/chrome-icons.js';
import { make } from '../../settings/settings-dom.js';
import { programNames } from '../cli-seat.js';
import { S, DETECT_ROWS, ACP_HOME_ZED, ACP_HOME_JETBRAINS } from './words.js';

// A node with its text: the block's one way of making a node.
export function makeEl(doc) {
  return (tag, className, text, attrs) => {
    const node = make(doc, tag, className, attrs);
    if (text !== undefined) node.textContent = text;
    return node;
  };
}

// The small makers the block is written in; rows go straight onto the root.
function makers(doc, root) {
  const el = makeEl(doc);
  const btn = (label, key, className = 'btn') => el('button', className, label, { type: 'button', 'data-acp': key });
  const box = (key, placeholder, label) =>
    el('input', 'acp-box', undefined, {
      type: 'text',
      'data-acp': key,
      placeholder,
      'aria-label': label,
      spellcheck: 'false',
      autocomplete: 'off',
    });
  function row(key, label, control, hintText) {
    const line = el('div', 'settings-row acp-row', undefined, { 'data-acp-row': key });
    line.append(el('span', 'settings-label', label));
    if (control) line.append(control);
    const hintEl = el('p', 'settings-hint acp-hint', hintText ?? '');
    line.append(hintEl);
    root.append(line);
    return { line, hintEl };
  }
  const selectMount = () => el('span', 'acp-select');
  return { el, btn, box, row, selectMount };
}

// 1-3. The wiring warning, the label and the explanation's button, and the explanation.
function buildExplain(doc, root, { el, btn }) {
  const warning = el('p', 'settings-hint acp-warning is-bad', S.unwired);
  const whatBtn = btn('What is ACP?', 'what');
  const head = el('div', 'settings-row acp-head');
  head.append(el('span', 'settings-label', 'Advanced'), whatBtn);
  const explain = el('div', 'acp-explain');
  explain.hidden = true;
  const homes = el('p', 'settings-hint acp-homes', `${ACP_HOME_ZED} · ${ACP_HOME_JETBRAINS}`);
  const copyHomes = make(doc, 'button', 'btn btn-quiet btn-icon acp-copy-homes', {
    type: 'button',
    title: 'Copy both addresses',
    'aria-label': 'Copy both addresses',
    'data-acp': 'copy-homes',
  });
  copyHomes.append(icon('copy', { doc }));
  homes.append(' ', copyHomes);
  const list = (title, items) => {
    const wrap = el('div', 'acp-list');
    const ul = el('ul', 'settings-hint');
    for (const item of items) ul.append(el('li', null, item));
    wrap.append(el('h4', 'settings-subheading', title), ul);
    return wrap;
  };
  explain.append(
    el('p', 'settings-hint', S.whatIs),
    homes,
    list('How it works here', S.how),
    list('What you provide', S.provide),
    el('h4', 'settings-subheading', 'Why this is marked Advanced'),
    el('p', 'settings-hint', S.why(programNames('and'))),
    el('h4', 'settings-subheading', 'The wire view'),
    el('p', 'settings-hint', S.wire),
  );
  root.append(warning, head, explain, el('p', 'settings-hint acp-intro', S.intro(programNames('and'))));
  return { warning, whatBtn, explain, copyHomes };
}

// 5-11. Saved connections and the name, the recipe search and the recipes, Detect, the two boxes.
function buildLaunch(root, { el, btn, box, row, selectMount }) {
  const savedMount = selectMount();
  const saved = row('saved', 'Saved connections', savedMount, S.savedHint);
  const nameBox = box('name', 'What you want to call this launch', 'Name');
  row('name', 'Name', nameBox, S.nameHint);
  const saveBtn = btn('Save this connection', 'save');
  const deleteBtn = btn('Delete', 'delete');
  const saveLine = el('div', 'settings-row acp-buttons');
  saveLine.append(saveBtn, deleteBtn);
  const savedNote = el('p', 'settings-hint acp-saved-note', '', { 'aria-live': 'polite' });
  root.append(saveLine, savedNote);
  const searchBox = box('search', 'Type part of a name, a program, or a trap', 'Find a recipe');
  row('search', 'Find a recipe', searchBox, S.searchHint);
  const matches = el('div', 'settings-hint acp-matches');
  root.append(matches);
  const recipeMount = selectMount();
  const recipes = row('recipes', 'Recipes', recipeMount, S.recipesHint);
  const recipeNote = el('p', 'settings-hint acp-recipe-note', '');
  root.append(recipeNote);
  const detectBtn = btn('Detect', 'detect');
  row('detect', '', detectBtn, S.detectHint(DETECT_ROWS.length));
  const programBox = box('program', 'The agent’s program, exactly as it sits on this machine', 'Program');
  row('program', 'Program', programBox, S.programHint);
  const argsBox = box('args', 'Arguments, separated by spaces', 'Arguments');
  row('args', 'Arguments', argsBox, S.argsHint);
  return {
    savedMount,
    saved,
    nameBox,
    saveBtn,
    deleteBtn,
    savedNote,
    searchBox,
    matches,
    recipeMount,
    recipes,
    recipeNote,
    detectBtn,
    programBox,
    argsBox,
  };
}

// 12-16 before the door status: the board door and its address, sign-in, the buttons, the note.
function buildConnect({ el, btn, box, row, selectMount }, desktop) {
  const boardMount = selectMount();
  const board = row('board', 'Board', boardMount, S.boardHint);
  const doorBox = box('door', '', 'Door address');
  const copyDoor = btn('Copy', 'copy-door');
  const doorLine = el('span', 'acp-door');
  doorLine.append(doorBox);
  if (desktop) doorLine.append(copyDoor);
  const signInMount = selectMount();
  const connectBtn = btn('Connect', 'connect', 'btn btn-primary');
  const disconnectBtn = btn('Disconnect', 'disconnect');
  const buttons = el('div', 'settings-row acp-buttons');
  buttons.append(connectBtn, disconnectBtn);
  const note = el('p', 'settings-hint acp-note', '', { 'aria-live': 'polite' });
  // A sweep that found nothing: one line per program tried under the note, then what to do.
  const noteLines = el('ul', 'settings-hint acp-note-lines');
  const noteTail = el('p', 'settings-hint acp-note-tail');
  noteLines.hidden = true;
  noteTail.hidden = true;
  // What a refusal said in full (a program's error output among it) waits behind "Details".
  const details = el('details', 'acp-details');
  const detailsText = el('pre', 'acp-details-text');
  details.append(el('summary', null, 'Details'), detailsText);
  details.hidden = true;
  const facts = el('div', 'settings-hint acp-facts');
  return {
    boardMount,
    board,
    doorBox,
    copyDoor,
    doorLine,
    signInMount,
    connectBtn,
    disconnectBtn,
    buttons,
    note,
    noteLines,
    noteTail,
    details,
    detailsText,
    facts,
  };
}

// Every node but the door status, which needs the editor's own address filler: the root first.
export function buildEditorNodes(doc, desktop) {
  const root = make(doc, 'div', 'acp-editor', { 'data-block': 'acp' });
  const m = makers(doc, root);
  return { root, ...buildExplain(doc, root, m), ...buildLaunch(root, m), ...buildConnect(m, desktop), row: m.row };
}

// The door status's place and the rows after it.
export function placeDoorRows(ui, doorStatus) {
  const { root, row } = ui;
  root.append(doorStatus.el);
  const door = row('door', 'Door address', ui.doorLine, S.doorHint);
  const signIn = row('sign-in', 'Sign-in', ui.signInMount, '');
  root.append(ui.buttons, ui.note, ui.noteLines, ui.noteTail, ui.details, ui.facts);
  return { door, signIn };
}
