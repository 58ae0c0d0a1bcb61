// What the panel's buttons, keys and drops do: send, steer, open and close, switch tabs, stage
// cards and files, clear, show the live session, start the seat set up, pick a model.
import { seatById, writeSeatKnobs, readSeatKnobs } from '../cli-seat.js';
import { boardAttachment, mergeAttachments, dropNotice, isFileAttachment, FILE_NODE_PREFIX } from '../attach.js';
import { sessionView, COPY_DONE, COPY_REFUSED } from '../session-view.js';
import { clearWarning } from '../chat-faces.js';
import { messageOf } from '../../app/registry.js';
import { TABS } from './nodes.js';
import { submitResult } from './views.js';
import { shownSeat, setupOf } from './status.js';

export function submit(p) {
  const { box, stick } = p.ui;
  if (p.tab === 'portal') {
    const bag = { text: box.value };
    p.emit('ai-portal-type', bag);
    if (bag.result?.ok === false) p.notice(bag.result.reason, 'bad');
    else box.value = '';
    return p.repaint();
  }
  if (p.tab !== 'chat') return;
  const text = box.value;
  if (!text.trim() && !p.staged.length) return;
  const attachments = p.staged;
  p.staged = [];
  box.value = '';
  p.emit('voice-sent', { text, el: box });
  stick.toBottom();
  if (attachments.some(isFileAttachment)) p.notice('Sending attachments to AI…', 'ok');
  const pending = p.chat.send(text, { attachments });
  p.repaint();
  submitResult(p, pending);
}

export async function steer(p) {
  const { box } = p.ui;
  const text = box.value.trim();
  if (!text) return;
  const answer = await p.seat.steer(text);
  if (answer.ok) {
    p.chat.steered({ text });
    box.value = '';
    p.notice('Steered — the turn keeps going with that.', 'ok');
  } else p.notice(answer.reason, 'bad');
  p.repaint();
}

export function openPanel(p) {
  if (p.visible) return;
  p.visible = true;
  p.ui.root.hidden = false;
  p.unread = 0;
  p.emit('ai-unread', { count: 0 });
  p.emit('ai-panel', { visible: true });
  // The speaker menu needs the speakers of this machine; Settings is not the only way in.
  if (p.voiceView?.outputs?.available && !p.voiceView.outputs.read) p.emit('voice-read', {});
  p.repaint();
  p.ui.box.focus?.();
}

export function hidePanel(p) {
  if (!p.visible) return;
  p.visible = false;
  p.ui.root.hidden = true;
  p.emit('ai-panel', { visible: false });
}

export const toggle = (p) => (p.visible ? hidePanel(p) : openPanel(p));

export function setTab(p, id) {
  if (!TABS.some(([t]) => t === id)) return;
  p.tab = id;
  if (id === 'chat') {
    p.rows.forEach((held) => held.node.remove());
    p.rows.clear();
  }
  p.repaint();
  if (id === 'portal') p.ui.portal.scrollTop = p.ui.portal.scrollHeight;
}

export function insertAtCaret(p, text) {
  const { box } = p.ui;
  const at = box.selectionStart ?? box.value.length;
  const end = box.selectionEnd ?? at;
  box.value = box.value.slice(0, at) + text + box.value.slice(end);
  box.selectionStart = box.selectionEnd = at + text.length;
  p.repaint();
}

export function stageCards(p, ids) {
  const records = (ids ?? []).map((id) => boardAttachment(p.store.doc, id)).filter(Boolean);
  const merged = mergeAttachments(p.staged, records);
  p.staged = merged.merged;
  setTab(p, 'chat');
  openPanel(p);
  p.notice(dropNotice(merged), merged.added.length ? 'ok' : undefined);
  p.repaint();
}

// A dropped file into the media store, as an attachment record; a refusal as its sentence.
async function fileRecord(p, file) {
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const got = await p.media?.putAttachmentBytes?.(bytes, file.type);
    if (!got?.ok)
      return { refused: `${file.name || 'dropped file'} — ${got?.reason ?? 'there is no media store on this page'}` };
    return {
      record: {
        nodeId: FILE_NODE_PREFIX + got.ref.replace(/^sha256:/, '').slice(0, 12),
        assetRef: got.ref,
        kind: got.kind,
        mime: got.mime,
        label: file.name || 'dropped file',
        durationMs: 0,
      },
    };
  } catch (error) {
    return { refused: `${file.name || 'dropped file'} — ${messageOf(error)}` };
  }
}

export async function stageFiles(p, files) {
  const refused = [];
  const records = [];
  for (const file of files) {
    const got = await fileRecord(p, file);
    if (got.record) records.push(got.record);
    else refused.push(got.refused);
  }
  if (refused.length) p.notice(`Not attached: ${refused.join('; ')}`, 'bad');
  if (records.length) {
    const merged = mergeAttachments(p.staged, records);
    p.staged = merged.merged;
    p.notice(dropNotice(merged), merged.added.length ? 'ok' : undefined);
  }
  p.repaint();
}

export function clearChat(p) {
  const n = p.chat.snapshot().turns.length;
  if (!n) return;
  const warning = clearWarning(n, p.chatLogOn());
  p.emit('confirm-request', { ...warning, resolve: (yes) => yes && p.chat.clear() });
}

async function pickSessionAction(p, view, shown) {
  if (shown.actions.length >= 2) {
    const answer = await p.dialog?.choice?.({
      title: view.title,
      body: view.body,
      pre: shown.pre,
      choices: shown.actions.map((a) => ({ value: a.id, label: a.label })),
      cancelLabel: 'Close',
    });
    return answer?.ok ? answer.value : 'close';
  }
  const one = shown.actions[0];
  const answer = await p.dialog?.message?.({
    title: view.title,
    body: view.body,
    pre: shown.pre,
    okLabel: one?.label ?? 'Close',
  });
  return answer?.ok && one ? one.id : 'close';
}

export async function showSession(p, viewId = 'digest') {
  const view = await p.sessions.read(await p.seat.session());
  const shown = sessionView(view, viewId);
  const picked = await pickSessionAction(p, view, shown);
  if (picked === 'raw' || picked === 'digest') return showSession(p, picked);
  if (picked === 'copy') {
    try {
      await p.win.navigator.clipboard.writeText(view.commandLine);
      p.notice(COPY_DONE, 'ok');
    } catch {
      p.notice(COPY_REFUSED, 'bad');
    }
  }
}

// The program set up in Settings, started again from the panel.
export async function connectSetUp(p) {
  const setup = setupOf(p, shownSeat(p));
  const bag = setup.kind === 'acp' ? {} : { seatId: setup.id };
  p.emit(setup.kind === 'acp' ? 'ai-acp-connect' : 'ai-seat-connect', bag);
  p.repaint();
  const answer = await Promise.resolve(bag.result).catch((error) => ({ ok: false, reason: messageOf(error) }));
  if (answer && answer.ok === false) p.notice(answer.reason || 'The seat could not be started.', 'bad');
  p.repaint();
}

export async function pickModel(p) {
  const s = p.seat.snapshot();
  const program = seatById(s.configId);
  const id = p.ui.picker.value;
  if (!program || !id) return p.repaint();
  if (id === '__custom__') {
    p.notice('Type a model id in Settings — the chat picker offers the shipped list.', 'bad');
    return p.repaint();
  }
  if (id === s.model) return;
  const { modelRefused } = writeSeatKnobs(program.id, { model: id });
  if (modelRefused) return p.notice(modelRefused, 'bad');
  const answer = await p.seat.reconnect();
  if (!answer.ok) return p.notice(answer.reason, 'bad');
  const knobs = readSeatKnobs(program.id);
  p.chat.mark({
    seatName: program.name,
    model: id,
    effort: knobs.effort && knobs.effort !== 'none' ? knobs.effort : '',
    reason: 'model',
  });
}
