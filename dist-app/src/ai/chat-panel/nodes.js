// The panel's nodes, built once: the head with its buttons and speaker menu, the tabs, the status
// line, the three views and the composer with its voice controls. Nothing here reads a snapshot.
import { mountSelect } from '../../menu/menu-select.js';
import { GAP_MIN_SEC, GAP_MAX_SEC } from '../../voice/converse.js';
import { icon } from '../../chrome/chrome-icons.js';
import { createStickBottom } from '../../common/stick-bottom.js';
import { UNLOCK, micLabel, MODE_TITLES, GAP_TITLE, VOLUME_TITLE } from '../chat-faces.js';

export function el(doc, tag, className, text, attrs = {}) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = text;
  for (const [k, v] of Object.entries(attrs)) if (v !== undefined && v !== null) node.setAttribute(k, String(v));
  return node;
}

export const TABS = [
  ['chat', 'Assistant Chat'],
  ['portal', 'Invited AI portal'],
  ['activity', 'Activity'],
];

function buildHead(doc, emit) {
  const head = el(doc, 'header', 'ai-head');
  const title = el(doc, 'h2', 'ai-title', 'Assistant');
  const lamp = el(doc, 'span', 'ai-lamp', null, { role: 'img' });
  const tag = el(doc, 'span', 'ai-program');
  const sessionBtn = el(doc, 'button', 'ai-session', 'Session', {
    type: 'button',
    title: 'Show the live CLI session — what it is doing now, and the command line it was started with',
  });
  const clearBtn = el(doc, 'button', 'ai-clear', 'Clear', { type: 'button', title: 'Clear this conversation' });
  const gear = el(doc, 'button', 'ai-gear', '⚙', {
    type: 'button',
    title: 'Assistant settings',
    'aria-label': 'Assistant settings',
  });
  const close = el(doc, 'button', 'ai-close', '×', { type: 'button', title: 'Close', 'aria-label': 'Close' });
  // Where spoken replies come out; the rows are the voice controller's speaker list.
  const speakerHolder = el(doc, 'div', 'ai-speaker');
  const speakerMenu = mountSelect({
    mount: speakerHolder,
    label: 'Speaker for spoken replies',
    triggerClass: 'ai-speaker-menu',
    options: [{ id: 'system', label: 'System default' }],
    onChange: ({ value }) => emit('voice-action', { verb: 'setOutputDevice', value: value ?? '' }),
  });
  // The head shows the speaker as its icon: the device's name is in the button's title, and the
  // room goes to the program's name.
  speakerMenu.elements.trigger.prepend(icon('readback-device', { doc }));
  head.append(title, lamp, tag, sessionBtn, clearBtn, gear, speakerHolder, close);
  return { head, title, lamp, tag, sessionBtn, clearBtn, gear, close, speakerMenu };
}

function buildTabs(doc) {
  const tabs = el(doc, 'nav', 'ai-tabs', null, { role: 'tablist' });
  const tabBtns = Object.fromEntries(
    TABS.map(([id, label]) => [
      id,
      el(doc, 'button', 'ai-tab', label, { type: 'button', role: 'tab', 'data-tab': id }),
    ]),
  );
  tabs.append(...Object.values(tabBtns));
  return { tabs, tabBtns };
}

function buildStatus(doc) {
  const status = el(doc, 'div', 'ai-status', null, { 'aria-live': 'polite' });
  const statusText = el(doc, 'span', 'ai-status-text');
  const statusAction = el(doc, 'span', 'ai-status-action');
  // A failure's whole text (a program's error output among it) waits behind "Details".
  const statusDetails = el(doc, 'details', 'ai-status-details');
  const statusMore = el(doc, 'pre', 'ai-status-more');
  statusDetails.append(el(doc, 'summary', null, 'Details'), statusMore);
  statusDetails.hidden = true;
  status.append(statusText, statusAction, statusDetails);
  return { status, statusText, statusAction, statusDetails, statusMore };
}

function buildViews(doc) {
  const log = el(doc, 'div', 'ai-log', null, { role: 'log' });
  const empty = el(doc, 'div', 'ai-empty');
  const activity = el(doc, 'div', 'ai-activity');
  const portal = el(doc, 'div', 'ai-portal');
  const totals = el(doc, 'div', 'ai-totals');
  totals.hidden = true;
  const queueView = el(doc, 'div', 'ai-queue');
  return { log, empty, activity, portal, totals, queueView };
}

function buildVoiceControls(doc) {
  // Dictation into this box is the voice controller's; the button only asks and shows.
  const micBtn = el(doc, 'button', 'ai-mic voice-dict', null, {
    type: 'button',
    title: micLabel(),
    'aria-label': micLabel(),
    'aria-pressed': 'false',
  });
  micBtn.append(icon('mic', { doc }));
  // Dictate types what is said; Converse also sends it after a pause.
  const modeBtn = el(doc, 'button', 'ai-voice-mode', 'Dictate', {
    type: 'button',
    title: MODE_TITLES.dictate,
    'aria-pressed': 'false',
  });
  const gapBox = el(doc, 'input', 'ai-gap', null, {
    type: 'number',
    min: GAP_MIN_SEC,
    max: GAP_MAX_SEC,
    step: '0.1',
    inputmode: 'decimal',
    title: GAP_TITLE,
    'aria-label': GAP_TITLE,
  });
  gapBox.hidden = true;
  const volume = el(doc, 'input', 'ai-volume', null, {
    type: 'range',
    min: '0',
    max: '100',
    step: '5',
    title: VOLUME_TITLE,
    'aria-label': VOLUME_TITLE,
  });
  volume.hidden = true;
  return { micBtn, modeBtn, gapBox, volume };
}

function buildComposer(doc) {
  const composer = el(doc, 'div', 'ai-composer');
  const chips = el(doc, 'div', 'ai-chips');
  const box = el(doc, 'textarea', 'ai-input', null, { rows: '2', 'aria-label': 'Message to the assistant' });
  const unlock = el(doc, 'button', 'ai-unlock', UNLOCK, { type: 'button' });
  const bar = el(doc, 'div', 'ai-bar');
  const picker = el(doc, 'select', 'ai-model', null, { 'aria-label': 'Model' });
  // A disabled control takes no pointer, so its reason is on the holder too: hover shows it.
  const pickerHolder = el(doc, 'span', 'ai-model-wrap');
  pickerHolder.append(picker);
  const emptyBox = el(doc, 'button', 'ai-empty-box', '×', {
    type: 'button',
    title: 'Empty this message — the conversation is not touched',
  });
  const steerBtn = el(doc, 'button', 'ai-steer', 'Steer', { type: 'button' });
  const stopBtn = el(doc, 'button', 'ai-stop', 'Stop', {
    type: 'button',
    title: 'End this turn. The program keeps running, and anything waiting stays waiting.',
  });
  const sendBtn = el(doc, 'button', 'ai-send', 'Send', { type: 'button' });
  const voice = buildVoiceControls(doc);
  // An ACP agent's own settings, as it declared them, lead the bar while it runs.
  const knobs = el(doc, 'div', 'ai-knobs');
  knobs.hidden = true;
  const { micBtn, modeBtn, gapBox, volume } = voice;
  bar.append(knobs, pickerHolder, emptyBox, micBtn, modeBtn, gapBox, volume, steerBtn, stopBtn, sendBtn);
  composer.append(chips, box, unlock, bar);
  return { composer, chips, box, unlock, picker, pickerHolder, emptyBox, steerBtn, stopBtn, sendBtn, knobs, ...voice };
}

// Every node the panel paints, in one record, with the panel placed on the page.
export function buildPanelNodes(doc, win, emit) {
  const root = el(doc, 'section', 'ai-panel', null, {
    id: 'aiPanel',
    'aria-label': 'AI assistant',
    'data-chrome-role': 'chat',
  });
  root.hidden = true;
  const gripH = el(doc, 'div', 'ai-grip ai-grip-h', null, { title: 'Resize the chat', role: 'separator' });
  const head = buildHead(doc, emit);
  const tabs = buildTabs(doc);
  const status = buildStatus(doc);
  const views = buildViews(doc);
  const composer = buildComposer(doc);
  const gripW = el(doc, 'div', 'ai-grip ai-grip-w', null, { title: 'Resize the chat width', role: 'separator' });
  root.append(
    gripH,
    head.head,
    tabs.tabs,
    status.status,
    views.log,
    views.activity,
    views.portal,
    views.totals,
    views.queueView,
    composer.composer,
    gripW,
  );
  doc.body.append(root);
  const stick = createStickBottom(views.log);
  // A list made shorter (the window or the panel resized) still ends at its newest words.
  const sized = typeof win?.ResizeObserver === 'function' ? new win.ResizeObserver(() => stick.settle()) : null;
  sized?.observe(views.log);
  return { root, gripH, gripW, stick, sized, ...head, ...tabs, ...status, ...views, ...composer };
}
