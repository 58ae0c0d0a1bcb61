// The conversation's rows: each turn painted once and again only when what it shows changed, a
// running reply grown in place as its words come, and the log kept in the turns' order.
import { oneLine } from '../errors.js';
import {
  TOSSED_BODY,
  UNDO,
  workStatus,
  messageKey,
  workingLine,
  reconcilePlan,
  turnPictures,
  tossedReport,
  emptyLogFace,
  replyReadState,
} from '../chat-faces.js';
import { icon } from '../../chrome/chrome-icons.js';
import { el } from './nodes.js';
import { shownSeat, setupOf } from './status.js';

function rowSig(p, turn, working) {
  const read = replyReadState(turn, p.voiceView);
  return `${read?.label ?? ''}|${turn.state}|${turn.reply?.length ?? 0}|${turn.error ?? ''}|${turn.ms ?? 0}|${JSON.stringify(turn.calls ?? [])}|${turn.replyImages?.length ?? 0}|${working}`;
}

// A row is painted again only when what it shows changed: a poll repaints the running one.
function row(p, turn) {
  const key = messageKey(turn);
  let held = p.rows.get(key);
  if (!held) {
    held = { node: el(p.doc, 'article', 'ai-row', null, { 'data-key': key }), sig: null };
    p.rows.set(key, held);
  }
  const working = workingLine(turn, p.seat.snapshot().progress, p.now());
  const sig = rowSig(p, turn, working);
  if (held.sig !== sig) {
    paintRow(p, held.node, turn, working);
    held.sig = sig;
  }
  return held.node;
}

// ------------------------------------------------------------ the reply as it grows

// A turn's reply with its tool calls and permission questions at the places they came. What a
// row shows of it is kept in p.flows (how much text, which calls), so a running turn's next words
// are appended to the page, never painted again whole.

function callLine(doc, call) {
  const line = el(doc, 'div', 'ai-call');
  paintCall(line, call);
  return line;
}
function paintCall(line, call) {
  const mark = call.state === 'error' ? '!' : call.state === 'done' ? '·' : '…';
  line.dataset.state = call.state;
  line.dataset.kind = call.kind ?? 'tool';
  line.textContent = oneLine(`${mark} ${call.name || 'tool'} ${call.summary ?? ''}`, 120);
}

function paintFlow(doc, flow, turn) {
  const live = { flow, text: null, shown: 0, calls: [] };
  flow.replaceChildren();
  growFlow(doc, live, turn);
  return live;
}

function appendText(doc, live, upTo, reply) {
  if (upTo <= live.shown) return;
  let piece = reply.slice(live.shown, upTo);
  live.shown = upTo;
  // Words after a call line start a paragraph of their own: the line already parts them, so
  // the blank lines the seat put between its messages are not shown as a gap.
  if (!live.text && live.calls.length) piece = piece.replace(/^\n+/, '');
  if (!piece) return;
  if (!live.text) {
    live.text = el(doc, 'p', 'ai-reply');
    live.flow.append(live.text);
  }
  live.text.append(doc.createTextNode(piece));
}

function growFlow(doc, live, turn) {
  const reply = turn.reply ?? '';
  const calls = turn.calls ?? [];
  for (const held of live.calls) paintCall(held.line, held.call);
  for (let i = live.calls.length; i < calls.length; i++) {
    const call = calls[i];
    const at = Math.min(reply.length, Math.max(live.shown, Number.isFinite(call.at) ? call.at : live.shown));
    appendText(doc, live, at, reply);
    const line = callLine(doc, call);
    live.flow.append(line);
    live.calls.push({ call, line });
    live.text = null;
  }
  appendText(doc, live, reply.length, reply);
}

// Chunks are folded in as they come; the page is touched once a frame.
export function growRunning(p, turnId) {
  if (p.growFrame !== null) return;
  p.growFrame = p.frame(() => {
    p.growFrame = null;
    if (p.tab !== 'chat') return;
    const turn = p.chat.turnById?.(turnId);
    const held = turn ? p.rows.get(messageKey(turn)) : null;
    const live = held ? p.flows.get(held.node) : null;
    if (!turn || !live || turn.state !== 'running') return;
    growFlow(p.doc, live, turn);
    // The working line goes once the first words are in.
    if (turn.reply) held.node.querySelector('.ai-working')?.remove();
    held.sig = rowSig(p, turn, workingLine(turn, p.seat.snapshot().progress, p.now()));
    p.ui.stick.settle();
  });
}

function pictureStrip(p, turn) {
  const { doc } = p;
  const pics = turnPictures(turn);
  if (!pics.length) return null;
  const strip = el(doc, 'div', 'ai-pictures');
  for (const pic of pics) {
    const img = el(doc, 'figure', 'ai-picture', null, { title: pic.label });
    const cap = el(doc, 'figcaption', null, 'loading the picture…');
    img.append(cap);
    Promise.resolve(p.media?.urlFor?.(pic.assetRef))
      .then((got) => {
        if (got?.url) {
          const image = el(doc, 'img', null, null, { src: got.url, alt: pic.label });
          img.replaceChildren(image);
        } else if (got?.reason) cap.textContent = got.reason;
      })
      .catch(() => {});
    strip.append(img);
  }
  return strip;
}

function tossedParts(p, turn) {
  const open = el(p.doc, 'button', 'ai-tossed', 'Stopped request results', {
    type: 'button',
    title: 'Open what came back after you stopped this — nothing here was treated as an answer',
  });
  open.addEventListener('click', () =>
    p.dialog?.message?.({
      title: 'Stopped request results',
      body: TOSSED_BODY,
      pre: tossedReport(turn, new Date(turn.at).toLocaleTimeString()),
    }),
  );
  return [open];
}

function postParts(doc, turn) {
  return [
    el(doc, 'p', 'ai-from', `${turn.from}${turn.session ? ` from session ${turn.session}` : ''} says:`),
    el(doc, 'p', 'ai-reply', turn.reply),
    el(doc, 'span', 'ai-work', 'Reply in that AI’s own chat — this window cannot answer it.'),
  ];
}

function turnParts(p, node, turn, working) {
  const { doc } = p;
  const parts = [];
  const ask = el(doc, 'div', 'ai-ask');
  ask.append(
    el(doc, 'p', 'ai-prompt', turn.prompt),
    el(doc, 'time', 'ai-time', new Date(turn.at).toLocaleTimeString()),
  );
  parts.push(ask);
  const flow = el(doc, 'div', 'ai-flow');
  p.flows.set(node, paintFlow(doc, flow, turn));
  parts.push(flow);
  if (working) parts.push(el(doc, 'p', 'ai-working', working));
  if (turn.error) parts.push(el(doc, 'p', turn.state === 'cancelled' ? 'ai-error ai-quiet' : 'ai-error', turn.error));
  const foot = el(doc, 'div', 'ai-foot');
  foot.append(el(doc, 'span', 'ai-work', workStatus(turn.state)));
  if (turn.ms > 0) foot.append(el(doc, 'span', 'ai-ms', `${(turn.ms / 1000).toFixed(1)}s`));
  parts.push(foot);
  return parts;
}

function kindParts(p, node, turn, working, kind) {
  const { doc } = p;
  if (kind === 'steer') return [el(doc, 'p', 'ai-prompt', turn.prompt), el(doc, 'span', 'ai-work', 'steered')];
  if (kind === 'mark')
    return [
      el(doc, 'p', 'ai-mark', turn.label),
      el(doc, 'span', 'ai-work', turn.why === 'model' ? 'model changed' : 'connected'),
    ];
  if (kind === 'tossed') return tossedParts(p, turn);
  if (kind === 'post') return postParts(doc, turn);
  return turnParts(p, node, turn, working);
}

function paintRow(p, node, turn, working) {
  const kind = turn.kind ?? 'turn';
  node.dataset.kind = kind;
  node.dataset.state = turn.state;
  const parts = kindParts(p, node, turn, working, kind);
  const readBtn = readButton(p, turn);
  // A turn's button sits in its foot, beside the work word; a post has no foot.
  const foot = parts.find((part) => part.className === 'ai-foot');
  if (readBtn && foot) foot.append(readBtn);
  else if (readBtn) parts.push(readBtn);
  const strip = pictureStrip(p, turn);
  if (strip) parts.push(strip);
  node.replaceChildren(...parts);
}

function readButton(p, turn) {
  const read = replyReadState(turn, p.voiceView);
  if (!read) return null;
  const b = el(p.doc, 'button', 'ai-read', null, {
    type: 'button',
    title: read.label,
    'aria-label': read.label,
    'data-reading': String(read.reading),
  });
  b.append(icon(read.reading ? 'stop' : 'readback', { doc: p.doc }));
  b.addEventListener('click', () =>
    read.reading ? p.emit('speak-stop', {}) : p.emit('speak-reply', { id: String(turn.id), text: turn.reply }),
  );
  return b;
}

export function paintLog(p, snap) {
  const { log, empty, stick } = p.ui;
  const plan = reconcilePlan([...p.rows.keys()], snap.turns);
  for (const key of plan.remove) {
    p.rows.get(key)?.node.remove();
    p.rows.delete(key);
  }
  const ordered = snap.turns.map((turn) => row(p, turn));
  ordered.forEach((node, i) => {
    if (log.children[i] !== node) log.insertBefore(node, log.children[i] ?? null);
  });
  while (log.children.length > ordered.length) log.lastChild.remove();
  empty.replaceChildren();
  if (!snap.turns.length) {
    const [said, hint] = emptyLogFace(snap.ready, setupOf(p, shownSeat(p)), UNDO());
    empty.append(el(p.doc, 'p', null, said), el(p.doc, 'p', 'ai-hint', hint));
    log.append(empty);
  }
  stick.settle();
}
