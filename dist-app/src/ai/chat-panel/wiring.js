// The panel's listeners: its buttons and keys, drops of files, the two resizing grips, and the
// bus events and snapshots it repaints on. Each is undone by the panel's destroy (p.offs).
import { AI_DROP_EVENT, AI_DROP_HOT } from '../drop-zone.js';
import { MIN_HEIGHT, MIN_WIDTH, heightValue, widthValue } from '../chat-faces.js';
import { gapFromField } from '../../settings/voice-options.js';
import { growRunning } from './rows.js';
import { announcePortal } from './views.js';
import { paintVoice } from './composer.js';
import {
  submit,
  steer,
  openPanel,
  hidePanel,
  toggle,
  setTab,
  insertAtCaret,
  stageCards,
  stageFiles,
  clearChat,
  showSession,
  connectSetUp,
  pickModel,
} from './actions.js';

function listen(p, target, event, fn, opts) {
  target.addEventListener(event, fn, opts);
  p.offs.push(() => target.removeEventListener(event, fn, opts));
}

function wireVoice(p) {
  const { micBtn, modeBtn, gapBox, volume } = p.ui;
  listen(p, micBtn, 'click', () => p.emit('dictation-toggle', {}));
  listen(p, modeBtn, 'click', () =>
    p.emit('voice-action', { verb: 'setMode', value: p.voiceMode === 'converse' ? 'dictate' : 'converse' }),
  );
  const commitGap = () => {
    const value = gapFromField(gapBox.value);
    gapBox.value = String(value);
    p.emit('voice-action', { verb: 'setGap', value });
  };
  listen(p, gapBox, 'change', commitGap);
  listen(p, volume, 'change', () => p.emit('voice-action', { verb: 'setVolume', value: Number(volume.value) }));
}

function wireButtons(p) {
  const { tabBtns, close, sendBtn, stopBtn, steerBtn, emptyBox, clearBtn, sessionBtn, gear, unlock, picker, box } =
    p.ui;
  for (const [id, b] of Object.entries(tabBtns)) listen(p, b, 'click', () => setTab(p, id));
  listen(p, close, 'click', () => hidePanel(p));
  listen(p, sendBtn, 'click', () => submit(p));
  wireVoice(p);
  listen(p, stopBtn, 'click', () => p.chat.stop());
  listen(p, steerBtn, 'click', () => steer(p));
  listen(p, emptyBox, 'click', () => {
    box.value = '';
    p.staged = [];
    p.repaint();
  });
  listen(p, clearBtn, 'click', () => clearChat(p));
  listen(p, sessionBtn, 'click', () => showSession(p));
  listen(p, gear, 'click', () => p.emit('settings-open', { section: p.tab === 'portal' ? 'desktopai' : 'assistant' }));
  listen(p, unlock, 'click', () => {
    if (p.unlockAction === 'connect') return connectSetUp(p);
    if (p.unlockAction === 'wait') return;
    const portalTab = p.tab === 'portal';
    p.emit('settings-open', { section: portalTab ? 'desktopai' : 'assistant' });
    p.emit('settings-spotlight', { block: portalTab ? 'invite' : 'seat' });
  });
  listen(p, picker, 'change', () => pickModel(p));
  listen(p, box, 'input', () => {
    p.ui.steerBtn.disabled = !p.chat.snapshot().busy || !box.value.trim();
    emptyBox.hidden = !box.value && !p.staged.length;
  });
}

function wireKeys(p) {
  const { root, box } = p.ui;
  const { doc } = p;
  // Keys typed in the panel are the panel's: the board never sees them.
  listen(p, root, 'keydown', (e) => {
    e.stopPropagation();
    if (e.target !== box) return;
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      submit(p);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      if (p.tab === 'chat' && p.chat.snapshot().busy) p.chat.stop();
      else hidePanel(p);
    }
  });
  listen(
    p,
    doc,
    'keydown',
    (e) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || String(e.key).toLowerCase() !== 'i') return;
      const t = e.target;
      const typing = t && t !== doc.body && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName ?? ''));
      if (typing && !root.contains(t)) return;
      e.preventDefault();
      toggle(p);
    },
    true,
  );
}

function wireDrops(p) {
  const { root } = p.ui;
  listen(p, root, 'dragover', (e) => {
    if (![...(e.dataTransfer?.types ?? [])].includes('Files')) return;
    e.preventDefault();
    root.classList.add(AI_DROP_HOT);
  });
  listen(p, root, 'dragleave', () => root.classList.remove(AI_DROP_HOT));
  listen(p, root, 'drop', (e) => {
    root.classList.remove(AI_DROP_HOT);
    const files = [...(e.dataTransfer?.files ?? [])];
    if (!files.length) return;
    e.preventDefault();
    stageFiles(p, files);
  });
}

// A grip drags one edge; the size is kept when the pointer lets go (a width past the window's
// own is forgotten, so the panel takes its default next time).
function grip(p, node, axis) {
  const { root } = p.ui;
  const { win } = p;
  listen(p, node, 'pointerdown', (down) => {
    down.preventDefault();
    const rect = root.getBoundingClientRect();
    const start = axis === 'h' ? down.clientY : down.clientX;
    const from = axis === 'h' ? rect.height : rect.width;
    let size = from;
    const move = (e) => {
      size =
        axis === 'h'
          ? Math.max(MIN_HEIGHT, from + (start - e.clientY))
          : Math.max(MIN_WIDTH, from + (e.clientX - start));
      p.emit('ai-resize', axis === 'h' ? { h: size } : { w: size });
    };
    const up = () => {
      win.removeEventListener('pointermove', move);
      win.removeEventListener('pointerup', up);
      if (axis === 'h') heightValue().write(Math.round(size));
      else if (size > (win.innerWidth ?? Infinity)) widthValue().remove();
      else widthValue().write(Math.round(size));
    };
    win.addEventListener('pointermove', move);
    win.addEventListener('pointerup', up);
  });
}

function wireBus(p) {
  const on = (event, fn) => p.offs.push(p.store.on(event, fn));
  on('ai-open', () => openPanel(p));
  on('ai-close', () => hidePanel(p));
  on('ai-toggle', () => toggle(p));
  on('ai-insert', (msg) => insertAtCaret(p, String(msg?.text ?? '')));
  on('voice-state', (v) => {
    if (!v || typeof v !== 'object') return;
    p.voiceView = v;
    paintVoice(p, v);
    // The view comes once a frame while the microphone is open: repaint only what it changed.
    const key = `${v.speechBusy === true}|${v.speakingId ?? ''}|${v.listening === true}|${v.dictationLine ?? ''}`;
    if (key !== p.readKey) {
      p.readKey = key;
      p.repaint();
    }
  });
  on(AI_DROP_EVENT, (msg) => stageCards(p, msg?.ids));
  on('ai-reply', () => {
    if (p.visible) return;
    p.unread += 1;
    p.emit('ai-unread', { count: p.unread });
  });
  on('ai-portal-changed', (snap) => {
    announcePortal(p, snap);
    if (p.tab === 'portal') p.repaint();
  });
}

export function wirePanel(p) {
  wireButtons(p);
  wireKeys(p);
  wireDrops(p);
  grip(p, p.ui.gripH, 'h');
  grip(p, p.ui.gripW, 'w');
  wireBus(p);
}

// The chat's and the seat's changes repaint; a running reply's chunks grow its row in place.
export function wireSnapshots(p) {
  p.offs.push(p.chat.on(() => p.repaint()));
  if (p.chat.onStream) p.offs.push(p.chat.onStream((turnId) => growRunning(p, turnId)));
  p.offs.push(p.seat.on(() => p.repaint()));
}
