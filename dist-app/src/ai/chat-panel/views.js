// The panel's views beside the conversation: what waits in line behind a running turn, the
// activity tab (branch holds and the journal), and the invited AI's portal transcript.
import { portalAcceptsTyping } from '../portal.js';
import { oneLine } from '../errors.js';
import { mergeAttachments } from '../attach.js';
import { identFace } from '../chat-faces.js';
import { el } from './nodes.js';

// A sent message's answer, told: a refusal as a notice, a reply as news for the unread count.
export async function submitResult(p, pending) {
  const answer = await pending;
  if (!answer) return;
  if (!answer.ok && answer.reason !== 'cancelled') p.notice(answer.message, 'bad');
  if (answer.ok && !answer.queued)
    p.emit('ai-reply', { turnId: answer.turnId ?? '', state: 'answered', text: answer.text ?? '' });
}

function queuedLine(p, q) {
  const { doc, chat } = p;
  const { box } = p.ui;
  const line = el(doc, 'div', 'ai-queued', null, { 'data-id': q.id });
  line.append(el(doc, 'span', 'ai-queued-text', q.text ? oneLine(q.text, 140) : '(attachments only)'));
  if (q.attachments.length) line.append(el(doc, 'span', 'ai-queued-count', `${q.attachments.length} attached`));
  const now_ = el(doc, 'button', 'ai-queued-now', '▶', {
    type: 'button',
    title: 'Send this one now — it jumps the queue and ends the turn that is running',
  });
  now_.addEventListener('click', () => submitResult(p, chat.sendQueuedNow(q.id)));
  const edit = el(doc, 'button', 'ai-queued-edit', 'Edit', {
    type: 'button',
    title: 'Put this back in the box, with its attachments, as if it was never sent',
  });
  edit.addEventListener('click', () => {
    const back = chat.takeQueued(q.id);
    if (!back) return;
    box.value = box.value ? `${box.value}\n${back.text}` : back.text;
    p.staged = mergeAttachments(p.staged, back.attachments).merged;
    p.repaint();
  });
  line.append(now_, edit);
  return line;
}

export function paintQueue(p, snap) {
  const { queueView } = p.ui;
  queueView.replaceChildren();
  queueView.hidden = p.tab !== 'chat' || !snap.queued.length;
  if (queueView.hidden) return;
  const headLine = el(p.doc, 'p', 'ai-queue-head', `${snap.queued.length} waiting`);
  if (snap.held)
    headLine.append(el(p.doc, 'span', 'ai-held', ' held since you pressed Stop — send each one when you are ready'));
  queueView.append(headLine);
  for (const q of snap.queued) queueView.append(queuedLine(p, q));
}

export function paintActivity(p) {
  const { doc } = p;
  const { activity } = p.ui;
  activity.replaceChildren();
  const holds = p.locks?.list?.() ?? [];
  if (holds.length) {
    activity.append(el(doc, 'p', 'ai-holds', `${holds.length} branch hold${holds.length === 1 ? '' : 's'} in force.`));
    for (const h of holds)
      activity.append(
        el(doc, 'p', 'ai-hold', `${h.nodeId} held by ${h.owner === 'helper' ? 'Viraz EZ' : 'Invited AI'}`),
      );
  }
  const release = el(doc, 'button', 'ai-release', 'Release every hold', { type: 'button' });
  release.addEventListener('click', () => {
    const n = p.locks?.releaseAll?.() ?? 0;
    p.notice(n ? `Released ${n} hold(s).` : 'There were no holds to release.', 'ok');
    paintActivity(p);
  });
  activity.append(release);
  const groups = p.journal?.group?.(60) ?? [];
  if (!groups.length)
    activity.append(
      el(
        doc,
        'p',
        'ai-empty',
        'Nothing yet. Every board action the assistant takes is recorded here, with the node ids it touched.',
      ),
    );
  for (const g of groups) {
    const line = el(doc, 'div', 'ai-act');
    line.append(
      el(doc, 'time', null, new Date(g.at).toLocaleTimeString()),
      el(doc, 'span', null, g.count > 1 ? `${g.action} x${g.count}` : g.action),
      el(doc, 'span', 'ai-nodes', (g.nodes ?? []).join(' ')),
    );
    activity.append(line);
  }
}

// The portal is read through its bus event; a page without a door has none.
export function portalSnapshot(p) {
  const bag = {};
  p.emit('ai-portal-read', bag);
  return bag.snapshot ?? null;
}

export function paintPortal(p, snap = portalSnapshot(p)) {
  const { doc } = p;
  const rows = snap?.transcript ?? [];
  const live = snap ? portalAcceptsTyping(snap) : false;
  const parts = [el(doc, 'p', 'ai-ident', identFace(snap?.identifier ?? ''))];
  if (snap?.awayReason && snap.state !== 'none') parts.push(el(doc, 'p', 'ai-hint', snap.awayReason));
  if (!rows.length) {
    parts.push(el(doc, 'p', 'ai-empty', live ? 'Nothing said yet.' : 'No invited AI is connected.'));
    parts.push(
      el(
        doc,
        'p',
        'ai-hint',
        live
          ? 'It answers in its own program, so a reply arrives when it arrives.'
          : 'The invite and the Watcher instructions are on the Invited AI settings page.',
      ),
    );
  }
  for (const r of rows) parts.push(el(doc, 'p', r.role === 'human' ? 'ai-prompt' : 'ai-reply', r.text));
  p.ui.portal.replaceChildren(...parts);
  return live;
}

export function announcePortal(p, snap) {
  for (const r of snap?.transcript ?? []) {
    if (r.role === 'human' || r.id <= p.seenPortalId) continue;
    p.seenPortalId = r.id;
    p.emit('ai-reply', { turnId: `portal:${r.id}`, state: 'answered', text: r.text });
  }
}
