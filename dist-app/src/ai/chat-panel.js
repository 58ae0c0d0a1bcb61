// The assistant's floating window: the conversation with the in-app seat, the invited AI's
// portal chat and the activity log, with a composer for text, cards and files. It only renders
// and forwards: the conversation is the chat's, the seat is the seat's.
//
// The panel is one closure past the usual size: its painters, its composer and its resizing grips
// read and write the same nodes and the same last snapshot, so they stay together; its words and
// faces, which need none of that, are chat-faces.js.
import { statusLine } from './seats.js';
import { portalAcceptsTyping } from './portal.js';
import { oneLine } from './errors.js';
import { CLI_SEATS, seatById, activeCliConfig, seatCanSteer, writeSeatKnobs, readSeatKnobs } from './cli-seat.js';
import { readAcpChoice } from './acp-seat.js';
import { failureBrief } from './acp-protocol.js';
import {
  boardAttachment,
  mergeAttachments,
  dropNotice,
  attachmentMeta,
  isFileAttachment,
  FILE_NODE_PREFIX,
} from './attach.js';
import { sessionView, COPY_DONE, COPY_REFUSED } from './session-view.js';
import { createSessionReader } from './session-reader.js';
import { createStickBottom } from '../common/stick-bottom.js';
import { AI_DROP_EVENT, AI_DROP_HOT } from './drop-zone.js';
import {
  MIN_HEIGHT,
  MIN_WIDTH,
  TOSSED_BODY,
  UNDO,
  UNLOCK,
  workStatus,
  messageKey,
  workingLine,
  reconcilePlan,
  composerPlaceholder,
  clearWarning,
  ledFace,
  identFace,
  turnPictures,
  tossedReport,
  heightValue,
  widthValue,
  readStoredHeight,
  readStoredWidth,
  knobPlan,
  seatSetup,
  unlockFace,
  emptyLogFace,
  micLabel,
  replyReadState,
  volumeShown,
  speakerTitle,
  MODE_TITLES,
  GAP_TITLE,
  VOLUME_TITLE,
} from './chat-faces.js';
import { mountSelect } from '../menu/menu-select.js';
import { deviceOptions, gapFromField } from '../settings/voice-options.js';
import { GAP_MIN_SEC, GAP_MAX_SEC } from '../voice/converse.js';
import { messageOf } from '../app/registry.js';
import { icon } from '../chrome/chrome-icons.js';

// ---------------------------------------------------------------- the panel

function el(doc, tag, className, text, attrs = {}) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = text;
  for (const [k, v] of Object.entries(attrs)) if (v !== undefined && v !== null) node.setAttribute(k, String(v));
  return node;
}

export function buildChatPanel({
  store,
  chat,
  seat,
  journal = null,
  locks = null,
  dialog = null,
  media = null,
  chatLogOn = () => false,
  doc = globalThis.document,
  win = globalThis.window,
  now = () => Date.now(),
  timers = { every: (fn, ms) => setInterval(fn, ms), cancel: (h) => clearInterval(h) },
  sessions = createSessionReader(),
} = {}) {
  const emit = (event, payload) => store.emit(event, payload);
  const notice = (text, kind) => emit('notice', { text, kind });
  const offs = [];
  let visible = false;
  let tab = 'chat';
  let unread = 0;
  let staged = [];
  let lastBehind = null;
  let clock = null;
  const seen = { stopSeq: 0, tossedSeq: 0, toolsFailed: '' };
  const rows = new Map();
  let seenPortalId = Infinity; // set from the first snapshot: only rows after it are news
  let unlockAction = 'settings';

  const root = el(doc, 'section', 'ai-panel', null, {
    id: 'aiPanel',
    'aria-label': 'AI assistant',
    'data-chrome-role': 'chat',
  });
  root.hidden = true;
  const gripH = el(doc, 'div', 'ai-grip ai-grip-h', null, { title: 'Resize the chat', role: 'separator' });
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
  let speakerRows = '';
  // The head shows the speaker as its icon: the device's name is in the button's title, and the
  // room goes to the program's name.
  speakerMenu.elements.trigger.prepend(icon('readback-device', { doc }));
  head.append(title, lamp, tag, sessionBtn, clearBtn, gear, speakerHolder, close);
  const tabs = el(doc, 'nav', 'ai-tabs', null, { role: 'tablist' });
  const TABS = [
    ['chat', 'Assistant Chat'],
    ['portal', 'Invited AI portal'],
    ['activity', 'Activity'],
  ];
  const tabBtns = Object.fromEntries(
    TABS.map(([id, label]) => [
      id,
      el(doc, 'button', 'ai-tab', label, { type: 'button', role: 'tab', 'data-tab': id }),
    ]),
  );
  tabs.append(...Object.values(tabBtns));
  const status = el(doc, 'div', 'ai-status', null, { 'aria-live': 'polite' });
  const statusText = el(doc, 'span', 'ai-status-text');
  const statusAction = el(doc, 'span', 'ai-status-action');
  // A failure's whole text (a program's error output among it) waits behind "Details".
  const statusDetails = el(doc, 'details', 'ai-status-details');
  const statusMore = el(doc, 'pre', 'ai-status-more');
  statusDetails.append(el(doc, 'summary', null, 'Details'), statusMore);
  statusDetails.hidden = true;
  status.append(statusText, statusAction, statusDetails);
  const log = el(doc, 'div', 'ai-log', null, { role: 'log' });
  const empty = el(doc, 'div', 'ai-empty');
  const activity = el(doc, 'div', 'ai-activity');
  const portal = el(doc, 'div', 'ai-portal');
  const totals = el(doc, 'div', 'ai-totals');
  totals.hidden = true;
  const queueView = el(doc, 'div', 'ai-queue');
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
  let voiceMode = 'dictate';
  // The last voice view; null until the voice controller has spoken, and then the rows offer
  // to read their replies.
  let voiceView = null;
  let readKey = '';
  // An ACP agent's own settings, as it declared them, lead the bar while it runs.
  const knobs = el(doc, 'div', 'ai-knobs');
  knobs.hidden = true;
  bar.append(knobs, pickerHolder, emptyBox, micBtn, modeBtn, gapBox, volume, steerBtn, stopBtn, sendBtn);
  composer.append(chips, box, unlock, bar);
  const gripW = el(doc, 'div', 'ai-grip ai-grip-w', null, { title: 'Resize the chat width', role: 'separator' });
  root.append(gripH, head, tabs, status, log, activity, portal, totals, queueView, composer, gripW);
  doc.body.append(root);
  const stick = createStickBottom(log);
  // A list made shorter (the window or the panel resized) still ends at its newest words.
  const sized = typeof win?.ResizeObserver === 'function' ? new win.ResizeObserver(() => stick.settle()) : null;
  sized?.observe(log);

  // ------------------------------------------------------------ rows

  function rowSig(turn, working) {
    const read = replyReadState(turn, voiceView);
    return `${read?.label ?? ''}|${turn.state}|${turn.reply?.length ?? 0}|${turn.error ?? ''}|${turn.ms ?? 0}|${JSON.stringify(turn.calls ?? [])}|${turn.replyImages?.length ?? 0}|${working}`;
  }

  // A row is painted again only when what it shows changed: a poll repaints the running one.
  function row(turn) {
    const key = messageKey(turn);
    let held = rows.get(key);
    if (!held) {
      held = { node: el(doc, 'article', 'ai-row', null, { 'data-key': key }), sig: null };
      rows.set(key, held);
    }
    const working = workingLine(turn, seat.snapshot().progress, now());
    const sig = rowSig(turn, working);
    if (held.sig !== sig) {
      paintRow(held.node, turn, working);
      held.sig = sig;
    }
    return held.node;
  }

  // ------------------------------------------------------------ the reply as it grows

  // A turn's reply with its tool calls and permission questions at the places they came. What a
  // row shows of it is kept (how much text, which calls), so a running turn's next words are
  // appended to the page, never painted again whole.
  const flows = new WeakMap(); // row node -> {flow, text, shown, calls: [{call, line}]}

  function callLine(call) {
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

  function paintFlow(flow, turn) {
    const live = { flow, text: null, shown: 0, calls: [] };
    flow.replaceChildren();
    growFlow(live, turn);
    return live;
  }

  function appendText(live, upTo, reply) {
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

  function growFlow(live, turn) {
    const reply = turn.reply ?? '';
    const calls = turn.calls ?? [];
    for (const held of live.calls) paintCall(held.line, held.call);
    for (let i = live.calls.length; i < calls.length; i++) {
      const call = calls[i];
      const at = Math.min(reply.length, Math.max(live.shown, Number.isFinite(call.at) ? call.at : live.shown));
      appendText(live, at, reply);
      const line = callLine(call);
      live.flow.append(line);
      live.calls.push({ call, line });
      live.text = null;
    }
    appendText(live, reply.length, reply);
  }

  // Chunks are folded in as they come; the page is touched once a frame.
  let growFrame = null;
  const frame = win?.requestAnimationFrame?.bind(win) ?? ((fn) => setTimeout(fn, 16));
  function growRunning(turnId) {
    if (growFrame !== null) return;
    growFrame = frame(() => {
      growFrame = null;
      if (tab !== 'chat') return;
      const turn = chat.turnById?.(turnId);
      const held = turn ? rows.get(messageKey(turn)) : null;
      const live = held ? flows.get(held.node) : null;
      if (!turn || !live || turn.state !== 'running') return;
      growFlow(live, turn);
      // The working line goes once the first words are in.
      if (turn.reply) held.node.querySelector('.ai-working')?.remove();
      held.sig = rowSig(turn, workingLine(turn, seat.snapshot().progress, now()));
      stick.settle();
    });
  }

  function pictureStrip(turn) {
    const pics = turnPictures(turn);
    if (!pics.length) return null;
    const strip = el(doc, 'div', 'ai-pictures');
    for (const p of pics) {
      const img = el(doc, 'figure', 'ai-picture', null, { title: p.label });
      const cap = el(doc, 'figcaption', null, 'loading the picture…');
      img.append(cap);
      Promise.resolve(media?.urlFor?.(p.assetRef))
        .then((got) => {
          if (got?.url) {
            const image = el(doc, 'img', null, null, { src: got.url, alt: p.label });
            img.replaceChildren(image);
          } else if (got?.reason) cap.textContent = got.reason;
        })
        .catch(() => {});
      strip.append(img);
    }
    return strip;
  }

  function paintRow(node, turn, working) {
    const kind = turn.kind ?? 'turn';
    node.dataset.kind = kind;
    node.dataset.state = turn.state;
    const parts = [];
    if (kind === 'steer') parts.push(el(doc, 'p', 'ai-prompt', turn.prompt), el(doc, 'span', 'ai-work', 'steered'));
    else if (kind === 'mark')
      parts.push(
        el(doc, 'p', 'ai-mark', turn.label),
        el(doc, 'span', 'ai-work', turn.why === 'model' ? 'model changed' : 'connected'),
      );
    else if (kind === 'tossed') {
      const open = el(doc, 'button', 'ai-tossed', 'Stopped request results', {
        type: 'button',
        title: 'Open what came back after you stopped this — nothing here was treated as an answer',
      });
      open.addEventListener('click', () =>
        dialog?.message?.({
          title: 'Stopped request results',
          body: TOSSED_BODY,
          pre: tossedReport(turn, new Date(turn.at).toLocaleTimeString()),
        }),
      );
      parts.push(open);
    } else if (kind === 'post') {
      parts.push(
        el(doc, 'p', 'ai-from', `${turn.from}${turn.session ? ` from session ${turn.session}` : ''} says:`),
        el(doc, 'p', 'ai-reply', turn.reply),
      );
      parts.push(el(doc, 'span', 'ai-work', 'Reply in that AI’s own chat — this window cannot answer it.'));
    } else {
      const ask = el(doc, 'div', 'ai-ask');
      ask.append(
        el(doc, 'p', 'ai-prompt', turn.prompt),
        el(doc, 'time', 'ai-time', new Date(turn.at).toLocaleTimeString()),
      );
      parts.push(ask);
      const flow = el(doc, 'div', 'ai-flow');
      flows.set(node, paintFlow(flow, turn));
      parts.push(flow);
      if (working) parts.push(el(doc, 'p', 'ai-working', working));
      if (turn.error)
        parts.push(el(doc, 'p', turn.state === 'cancelled' ? 'ai-error ai-quiet' : 'ai-error', turn.error));
      const foot = el(doc, 'div', 'ai-foot');
      foot.append(el(doc, 'span', 'ai-work', workStatus(turn.state)));
      if (turn.ms > 0) foot.append(el(doc, 'span', 'ai-ms', `${(turn.ms / 1000).toFixed(1)}s`));
      parts.push(foot);
    }
    const readBtn = readButton(turn);
    // A turn's button sits in its foot, beside the work word; a post has no foot.
    const foot = parts.find((p) => p.className === 'ai-foot');
    if (readBtn && foot) foot.append(readBtn);
    else if (readBtn) parts.push(readBtn);
    const strip = pictureStrip(turn);
    if (strip) parts.push(strip);
    node.replaceChildren(...parts);
  }

  function readButton(turn) {
    const read = replyReadState(turn, voiceView);
    if (!read) return null;
    const b = el(doc, 'button', 'ai-read', null, {
      type: 'button',
      title: read.label,
      'aria-label': read.label,
      'data-reading': String(read.reading),
    });
    b.append(icon(read.reading ? 'stop' : 'readback', { doc }));
    b.addEventListener('click', () =>
      read.reading ? emit('speak-stop', {}) : emit('speak-reply', { id: String(turn.id), text: turn.reply }),
    );
    return b;
  }

  function paintLog(snap) {
    const plan = reconcilePlan([...rows.keys()], snap.turns);
    for (const key of plan.remove) {
      rows.get(key)?.node.remove();
      rows.delete(key);
    }
    const ordered = snap.turns.map(row);
    ordered.forEach((node, i) => {
      if (log.children[i] !== node) log.insertBefore(node, log.children[i] ?? null);
    });
    while (log.children.length > ordered.length) log.lastChild.remove();
    empty.replaceChildren();
    if (!snap.turns.length) {
      const [said, hint] = emptyLogFace(snap.ready, setupOf(shownSeat()), UNDO());
      empty.append(el(doc, 'p', null, said), el(doc, 'p', 'ai-hint', hint));
      log.append(empty);
    }
    stick.settle();
  }

  function paintQueue(snap) {
    queueView.replaceChildren();
    queueView.hidden = tab !== 'chat' || !snap.queued.length;
    if (queueView.hidden) return;
    const headLine = el(doc, 'p', 'ai-queue-head', `${snap.queued.length} waiting`);
    if (snap.held)
      headLine.append(el(doc, 'span', 'ai-held', ' held since you pressed Stop — send each one when you are ready'));
    queueView.append(headLine);
    for (const q of snap.queued) {
      const line = el(doc, 'div', 'ai-queued', null, { 'data-id': q.id });
      line.append(el(doc, 'span', 'ai-queued-text', q.text ? oneLine(q.text, 140) : '(attachments only)'));
      if (q.attachments.length) line.append(el(doc, 'span', 'ai-queued-count', `${q.attachments.length} attached`));
      const now_ = el(doc, 'button', 'ai-queued-now', '▶', {
        type: 'button',
        title: 'Send this one now — it jumps the queue and ends the turn that is running',
      });
      now_.addEventListener('click', () => submitResult(chat.sendQueuedNow(q.id)));
      const edit = el(doc, 'button', 'ai-queued-edit', 'Edit', {
        type: 'button',
        title: 'Put this back in the box, with its attachments, as if it was never sent',
      });
      edit.addEventListener('click', () => {
        const back = chat.takeQueued(q.id);
        if (!back) return;
        box.value = box.value ? `${box.value}\n${back.text}` : back.text;
        staged = mergeAttachments(staged, back.attachments).merged;
        repaint();
      });
      line.append(now_, edit);
      queueView.append(line);
    }
  }

  function paintActivity() {
    activity.replaceChildren();
    const holds = locks?.list?.() ?? [];
    if (holds.length) {
      activity.append(
        el(doc, 'p', 'ai-holds', `${holds.length} branch hold${holds.length === 1 ? '' : 's'} in force.`),
      );
      for (const h of holds)
        activity.append(
          el(doc, 'p', 'ai-hold', `${h.nodeId} held by ${h.owner === 'helper' ? 'Viraz EZ' : 'Invited AI'}`),
        );
    }
    const release = el(doc, 'button', 'ai-release', 'Release every hold', { type: 'button' });
    release.addEventListener('click', () => {
      const n = locks?.releaseAll?.() ?? 0;
      notice(n ? `Released ${n} hold(s).` : 'There were no holds to release.', 'ok');
      paintActivity();
    });
    activity.append(release);
    const groups = journal?.group?.(60) ?? [];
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
  function portalSnapshot() {
    const bag = {};
    emit('ai-portal-read', bag);
    return bag.snapshot ?? null;
  }

  function paintPortal(snap = portalSnapshot()) {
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
    portal.replaceChildren(...parts);
    return live;
  }

  function announcePortal(snap) {
    for (const r of snap?.transcript ?? []) {
      if (r.role === 'human' || r.id <= seenPortalId) continue;
      seenPortalId = r.id;
      emit('ai-reply', { turnId: `portal:${r.id}`, state: 'answered', text: r.text });
    }
  }

  function paintChips() {
    chips.replaceChildren();
    for (const a of staged) {
      const chip = el(doc, 'span', 'ai-chip', null, {
        'data-node': a.nodeId,
        title: isFileAttachment(a)
          ? `${a.label} — dropped in from your machine. It is on this message only, not on the board.`
          : a.label,
      });
      chip.append(
        el(doc, 'span', 'ai-chip-kind', a.kind === 'node' ? 'card' : a.kind),
        el(doc, 'span', 'ai-chip-label', a.label),
        el(doc, 'span', 'ai-chip-meta', attachmentMeta(a)),
      );
      const x = el(doc, 'button', 'ai-chip-x', '×', { type: 'button', title: `Take "${a.label}" off this message` });
      x.addEventListener('click', () => {
        staged = staged.filter((s) => s !== a);
        repaint();
      });
      chip.append(x);
      chips.append(chip);
    }
  }

  // Shown only on the chat tab while a running seat is not one of the programs.
  function paintKnobs(s) {
    const show = tab === 'chat' && s.phase === 'running' && !seatById(s.configId);
    knobs.hidden = !show;
    if (!show) return null;
    const plan = knobPlan(seat.configOptions?.() ?? []);
    const sig = JSON.stringify(plan);
    if (knobs.dataset.sig === sig) return plan;
    knobs.dataset.sig = sig;
    knobs.replaceChildren(
      ...plan.selects.map((k) => {
        const select = el(doc, 'select', 'ai-knob', null, { 'aria-label': k.name, title: k.title });
        select.append(
          ...k.rows.map((r) => {
            const option = el(doc, 'option', null, r.label, { value: r.value });
            option.disabled = r.heading;
            return option;
          }),
        );
        select.value = k.current;
        select.addEventListener('change', async () => {
          const answer = await seat.setConfigOption(k.id, select.value);
          if (!answer?.ok) notice(answer?.reason || messageOf(answer, 'The setting could not be changed.'), 'bad');
          repaint();
        });
        return select;
      }),
      ...(plan.note ? [el(doc, 'span', 'ai-knobs-note', plan.note.text, { title: plan.note.why })] : []),
    );
    return plan;
  }

  function paintPicker(s) {
    const knobPlanShown = paintKnobs(s);
    if (knobPlanShown) {
      // The agent picks its own model; the picker only says so.
      picker.replaceChildren(el(doc, 'option', null, 'Model…', { value: '' }));
      picker.dataset.sig = '';
      picker.disabled = true;
      picker.title = knobPlanShown.selects.length
        ? `${s.configName || 'This agent'} answers with the settings it declared, beside this box — change its model there when it offers one.`
        : `${s.configName || 'This agent'} declared no settings, so there is nothing here to pick.`;
      pickerHolder.title = picker.title;
      return;
    }
    const program = seatById(s.configId) ?? activeCliConfig();
    const connected = s.phase === 'running' && Boolean(seatById(s.configId));
    const current = s.model || (program ? readSeatKnobs(program.id).model : '');
    const options = [['', 'Model…'], ...(program?.models ?? []).map((m) => [m.id, m.label])];
    if (current && !options.some(([id]) => id === current)) options.push([current, current]);
    options.push(['__custom__', 'Type an id…']);
    const sig = JSON.stringify(options) + current;
    if (picker.dataset.sig !== sig) {
      picker.replaceChildren(...options.map(([id, label]) => el(doc, 'option', null, label, { value: id })));
      picker.dataset.sig = sig;
    }
    picker.value = current;
    picker.disabled = !connected;
    picker.title = connected
      ? 'Which model answers. Changing it reconnects the seat with the new one.'
      : 'Nothing is connected yet, so there is no conversation to change. Connect a helper in Settings — the model chosen there is the one it starts with.';
    pickerHolder.title = picker.title;
  }

  // The seat the header speaks of: the one in use while it runs, else the one chosen in Settings.
  function shownSeat() {
    const s = seat.snapshot();
    if (s.phase === 'running' || s.phase === 'starting') return s;
    return seat.chosenSnapshot?.() ?? s;
  }
  function setupOf(s) {
    return seatSetup({
      seat: s,
      acp: seat.acpSnapshot?.() ?? {},
      acpChoice: readAcpChoice(),
      program: activeCliConfig(),
    });
  }

  function paintStatus(snap, s, setup) {
    const told = failureBrief(s.phase === 'failed' || s.phase === 'exited' ? s.reason : '');
    // A program that is gone is told as gone, whatever its last turn said.
    const failure =
      s.phase === 'failed'
        ? { kind: 'failed', title: told.brief, action: 'Fix the configuration in Settings, then pick it again.' }
        : snap.lastError && s.phase !== 'exited'
          ? { kind: 'turn', title: failureBrief(snap.lastError).brief, action: 'Send again.' }
          : null;
    const line = statusLine({
      busy: snap.busy,
      cli: {
        desktop: s.desktop,
        configured: setup.kind !== 'none',
        configName: setup.name || s.configName || '',
        starting: s.phase === 'starting',
        running: s.phase === 'running',
        claim: s.boardClaim ?? '',
        exit: s.phase === 'exited' ? { ...(s.exit ?? {}), reason: told.brief } : null,
      },
      failure,
    });
    status.dataset.state = line.state;
    statusText.textContent = line.text;
    statusText.title = line.text;
    statusAction.textContent = line.action;
    if (statusMore.textContent !== told.details) {
      statusMore.textContent = told.details;
      statusDetails.open = false;
    }
    statusDetails.hidden = !told.details;
    status.hidden = tab === 'portal';
  }

  function seatNotices(s) {
    if (s.stop && s.stop.seq > seen.stopSeq) {
      seen.stopSeq = s.stop.seq;
      if (!s.stop.askedTheProgram)
        notice(
          `${s.configName || 'The program'} could not be told to stop, so it may still be working on that. Nothing it says now will be treated as an answer.`,
          'bad',
        );
    }
    if (s.tossed && s.tossed.seq > seen.tossedSeq) {
      seen.tossedSeq = s.tossed.seq;
      chat.recordTossedResult({ text: s.tossed.text, error: s.tossed.ok ? '' : s.tossed.reason });
    }
    if (s.toolsFailed && s.toolsFailed !== seen.toolsFailed) notice(s.toolsFailed, 'bad');
    seen.toolsFailed = s.toolsFailed || '';
  }

  function repaint() {
    const snap = chat.snapshot();
    const s = seat.snapshot();
    seatNotices(s);
    const shown = shownSeat();
    const setup = setupOf(shown);
    title.textContent = tab === 'portal' ? 'Invited AI' : 'Assistant';
    const named = setup.name || 'The assistant';
    const face = ledFace(
      s.phase === 'running',
      named.charAt(0).toUpperCase() + named.slice(1),
      snap.busy || snap.claiming,
    );
    lamp.dataset.on = String(face.on);
    lamp.dataset.working = String(face.working);
    lamp.title = face.title;
    lamp.setAttribute('aria-label', face.label);
    tag.textContent = (s.phase === 'running' ? s.configName : '') || setup.name || 'local program';
    tag.title = tag.textContent;
    sessionBtn.hidden = tab === 'portal';
    gear.title = tab === 'portal' ? 'Invited AI settings' : 'Assistant settings';
    for (const [id, b] of Object.entries(tabBtns)) b.setAttribute('aria-selected', String(id === tab));
    log.hidden = tab !== 'chat';
    activity.hidden = tab !== 'activity';
    portal.hidden = tab !== 'portal';
    composer.hidden = tab === 'activity';
    paintStatus(snap, shown, setup);
    if (tab === 'chat') paintLog(snap);
    if (tab === 'activity') paintActivity();
    const portalLive = tab === 'portal' ? paintPortal() : false;
    paintQueue(snap);
    paintChips();
    paintPicker(s);
    box.placeholder =
      tab === 'portal'
        ? portalLive
          ? 'Say something to the invited AI… Enter to send · Shift+Enter for a new line'
          : ''
        : composerPlaceholder(snap.ready);
    // While dictating, the box says what dictation is doing.
    if (voiceView?.listening === true && voiceView.dictationLine) box.placeholder = voiceView.dictationLine;
    const offer = unlockFace(setup, shown.phase);
    unlockAction = tab === 'portal' ? 'settings' : offer.action;
    unlock.textContent = tab === 'portal' ? 'Connect the Watcher to unlock this chat' : offer.label;
    unlock.title = tab === 'portal' ? '' : offer.title;
    unlock.disabled = tab !== 'portal' && offer.action === 'wait';
    unlock.hidden = tab === 'portal' ? portalLive : snap.ready || tab !== 'chat' || shown.desktop === false;
    sendBtn.textContent = snap.busy ? 'Queue' : 'Send';
    sendBtn.title = snap.busy ? 'A turn is running, so this waits in line behind it' : '';
    sendBtn.disabled = !snap.ready;
    stopBtn.disabled = !snap.busy;
    steerBtn.hidden = !seatCanSteer(s.configId);
    steerBtn.disabled = !snap.busy || !box.value.trim();
    emptyBox.hidden = !box.value && !staged.length;
    root.dataset.busy = String(snap.busy);
    if (!lastBehind || lastBehind.behind !== snap.recordBehind.behind || lastBehind.why !== snap.recordBehind.why) {
      lastBehind = snap.recordBehind;
      emit('ai-record-behind', { behind: snap.recordBehind.behind, why: snap.recordBehind.why ?? '' });
    }
    // The clocks of running turns move once a second, only while one runs.
    const running = snap.turns.some((t) => t.state === 'running');
    if (running && clock === null) clock = timers.every(() => paintLog(chat.snapshot()), 1000);
    if (!running && clock !== null) {
      timers.cancel(clock);
      clock = null;
    }
  }

  // ------------------------------------------------------------ voice

  function paintVoice(v) {
    const listening = v.listening === true;
    voiceMode = v.mode === 'converse' ? 'converse' : 'dictate';
    const converse = voiceMode === 'converse';
    const mic = micLabel({ listening, mode: voiceMode });
    micBtn.classList.toggle('active', listening);
    micBtn.setAttribute('aria-pressed', String(listening));
    micBtn.title = mic;
    micBtn.setAttribute('aria-label', mic);
    modeBtn.textContent = converse ? 'Converse' : 'Dictate';
    modeBtn.setAttribute('aria-pressed', String(converse));
    modeBtn.title = MODE_TITLES[voiceMode];
    gapBox.hidden = !converse;
    if (doc.activeElement !== gapBox && v.gapSec != null) gapBox.value = String(v.gapSec);
    volume.hidden = !volumeShown(v.prefs);
    if (doc.activeElement !== volume && Number.isFinite(Number(v.prefs?.volume))) volume.value = String(v.prefs.volume);
    const outputs = v.outputs ?? {};
    const { options, selectedId } = deviceOptions(outputs, String(v.prefs?.outputDevice ?? ''));
    const rows = JSON.stringify(options.map((o) => [o.id, o.label]));
    if (rows !== speakerRows) {
      speakerRows = rows;
      speakerMenu.setOptions(options);
    }
    speakerMenu.setValue(selectedId);
    const chosen = options.find((o) => o.id === selectedId)?.label ?? '';
    speakerMenu.elements.trigger.title = speakerTitle(outputs, chosen);
  }

  // ------------------------------------------------------------ actions

  async function submitResult(pending) {
    const answer = await pending;
    if (!answer) return;
    if (!answer.ok && answer.reason !== 'cancelled') notice(answer.message, 'bad');
    if (answer.ok && !answer.queued)
      emit('ai-reply', { turnId: answer.turnId ?? '', state: 'answered', text: answer.text ?? '' });
  }

  function submit() {
    if (tab === 'portal') {
      const bag = { text: box.value };
      emit('ai-portal-type', bag);
      if (bag.result?.ok === false) notice(bag.result.reason, 'bad');
      else box.value = '';
      return repaint();
    }
    if (tab !== 'chat') return;
    const text = box.value;
    if (!text.trim() && !staged.length) return;
    const attachments = staged;
    staged = [];
    box.value = '';
    emit('voice-sent', { text, el: box });
    stick.toBottom();
    if (attachments.some(isFileAttachment)) notice('Sending attachments to AI…', 'ok');
    const pending = chat.send(text, { attachments });
    repaint();
    submitResult(pending);
  }

  async function steer() {
    const text = box.value.trim();
    if (!text) return;
    const answer = await seat.steer(text);
    if (answer.ok) {
      chat.steered({ text });
      box.value = '';
      notice('Steered — the turn keeps going with that.', 'ok');
    } else notice(answer.reason, 'bad');
    repaint();
  }

  function openPanel() {
    if (visible) return;
    visible = true;
    root.hidden = false;
    unread = 0;
    emit('ai-unread', { count: 0 });
    emit('ai-panel', { visible: true });
    // The speaker menu needs the speakers of this machine; Settings is not the only way in.
    if (voiceView?.outputs?.available && !voiceView.outputs.read) emit('voice-read', {});
    repaint();
    box.focus?.();
  }

  function hidePanel() {
    if (!visible) return;
    visible = false;
    root.hidden = true;
    emit('ai-panel', { visible: false });
  }

  const toggle = () => (visible ? hidePanel() : openPanel());

  function setTab(id) {
    if (!TABS.some(([t]) => t === id)) return;
    tab = id;
    if (id === 'chat') {
      rows.forEach((held) => held.node.remove());
      rows.clear();
    }
    repaint();
    if (id === 'portal') portal.scrollTop = portal.scrollHeight;
  }

  function insertAtCaret(text) {
    const at = box.selectionStart ?? box.value.length;
    const end = box.selectionEnd ?? at;
    box.value = box.value.slice(0, at) + text + box.value.slice(end);
    box.selectionStart = box.selectionEnd = at + text.length;
    repaint();
  }

  function stageCards(ids) {
    const records = (ids ?? []).map((id) => boardAttachment(store.doc, id)).filter(Boolean);
    const merged = mergeAttachments(staged, records);
    staged = merged.merged;
    setTab('chat');
    openPanel();
    notice(dropNotice(merged), merged.added.length ? 'ok' : undefined);
    repaint();
  }

  async function stageFiles(files) {
    const refused = [];
    const records = [];
    for (const file of files) {
      try {
        const bytes = new Uint8Array(await file.arrayBuffer());
        const got = await media?.putAttachmentBytes?.(bytes, file.type);
        if (!got?.ok) {
          refused.push(`${file.name || 'dropped file'} — ${got?.reason ?? 'there is no media store on this page'}`);
          continue;
        }
        records.push({
          nodeId: FILE_NODE_PREFIX + got.ref.replace(/^sha256:/, '').slice(0, 12),
          assetRef: got.ref,
          kind: got.kind,
          mime: got.mime,
          label: file.name || 'dropped file',
          durationMs: 0,
        });
      } catch (error) {
        refused.push(`${file.name || 'dropped file'} — ${messageOf(error)}`);
      }
    }
    if (refused.length) notice(`Not attached: ${refused.join('; ')}`, 'bad');
    if (records.length) {
      const merged = mergeAttachments(staged, records);
      staged = merged.merged;
      notice(dropNotice(merged), merged.added.length ? 'ok' : undefined);
    }
    repaint();
  }

  function clearChat() {
    const n = chat.snapshot().turns.length;
    if (!n) return;
    const warning = clearWarning(n, chatLogOn());
    emit('confirm-request', { ...warning, resolve: (yes) => yes && chat.clear() });
  }

  async function showSession(viewId = 'digest') {
    const view = await sessions.read(await seat.session());
    const shown = sessionView(view, viewId);
    let picked = 'close';
    if (shown.actions.length >= 2) {
      const answer = await dialog?.choice?.({
        title: view.title,
        body: view.body,
        pre: shown.pre,
        choices: shown.actions.map((a) => ({ value: a.id, label: a.label })),
        cancelLabel: 'Close',
      });
      picked = answer?.ok ? answer.value : 'close';
    } else {
      const one = shown.actions[0];
      const answer = await dialog?.message?.({
        title: view.title,
        body: view.body,
        pre: shown.pre,
        okLabel: one?.label ?? 'Close',
      });
      picked = answer?.ok && one ? one.id : 'close';
    }
    if (picked === 'raw' || picked === 'digest') return showSession(picked);
    if (picked === 'copy') {
      try {
        await win.navigator.clipboard.writeText(view.commandLine);
        notice(COPY_DONE, 'ok');
      } catch {
        notice(COPY_REFUSED, 'bad');
      }
    }
  }

  // The program set up in Settings, started again from the panel.
  async function connectSetUp() {
    const setup = setupOf(shownSeat());
    const bag = setup.kind === 'acp' ? {} : { seatId: setup.id };
    emit(setup.kind === 'acp' ? 'ai-acp-connect' : 'ai-seat-connect', bag);
    repaint();
    const answer = await Promise.resolve(bag.result).catch((error) => ({ ok: false, reason: messageOf(error) }));
    if (answer && answer.ok === false) notice(answer.reason || 'The seat could not be started.', 'bad');
    repaint();
  }

  async function pickModel() {
    const s = seat.snapshot();
    const program = seatById(s.configId);
    const id = picker.value;
    if (!program || !id) return repaint();
    if (id === '__custom__') {
      notice('Type a model id in Settings — the chat picker offers the shipped list.', 'bad');
      return repaint();
    }
    if (id === s.model) return;
    const { modelRefused } = writeSeatKnobs(program.id, { model: id });
    if (modelRefused) return notice(modelRefused, 'bad');
    const answer = await seat.reconnect();
    if (!answer.ok) return notice(answer.reason, 'bad');
    const knobs = readSeatKnobs(program.id);
    chat.mark({
      seatName: program.name,
      model: id,
      effort: knobs.effort && knobs.effort !== 'none' ? knobs.effort : '',
      reason: 'model',
    });
  }

  // ------------------------------------------------------------ wiring

  const listen = (target, event, fn, opts) => {
    target.addEventListener(event, fn, opts);
    offs.push(() => target.removeEventListener(event, fn, opts));
  };
  for (const [id, b] of Object.entries(tabBtns)) listen(b, 'click', () => setTab(id));
  listen(close, 'click', hidePanel);
  listen(sendBtn, 'click', submit);
  listen(micBtn, 'click', () => emit('dictation-toggle', {}));
  listen(modeBtn, 'click', () =>
    emit('voice-action', { verb: 'setMode', value: voiceMode === 'converse' ? 'dictate' : 'converse' }),
  );
  const commitGap = () => {
    const value = gapFromField(gapBox.value);
    gapBox.value = String(value);
    emit('voice-action', { verb: 'setGap', value });
  };
  listen(gapBox, 'change', commitGap);
  listen(volume, 'change', () => emit('voice-action', { verb: 'setVolume', value: Number(volume.value) }));
  listen(stopBtn, 'click', () => chat.stop());
  listen(steerBtn, 'click', steer);
  listen(emptyBox, 'click', () => {
    box.value = '';
    staged = [];
    repaint();
  });
  listen(clearBtn, 'click', clearChat);
  listen(sessionBtn, 'click', () => showSession());
  listen(gear, 'click', () => emit('settings-open', { section: tab === 'portal' ? 'desktopai' : 'assistant' }));
  listen(unlock, 'click', () => {
    if (unlockAction === 'connect') return connectSetUp();
    if (unlockAction === 'wait') return;
    const portalTab = tab === 'portal';
    emit('settings-open', { section: portalTab ? 'desktopai' : 'assistant' });
    emit('settings-spotlight', { block: portalTab ? 'invite' : 'seat' });
  });
  listen(picker, 'change', pickModel);
  listen(box, 'input', () => {
    steerBtn.disabled = !chat.snapshot().busy || !box.value.trim();
    emptyBox.hidden = !box.value && !staged.length;
  });
  // Keys typed in the panel are the panel's: the board never sees them.
  listen(root, 'keydown', (e) => {
    e.stopPropagation();
    if (e.target !== box) return;
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      submit();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      if (tab === 'chat' && chat.snapshot().busy) chat.stop();
      else hidePanel();
    }
  });
  listen(
    doc,
    'keydown',
    (e) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || String(e.key).toLowerCase() !== 'i') return;
      const t = e.target;
      const typing = t && t !== doc.body && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName ?? ''));
      if (typing && !root.contains(t)) return;
      e.preventDefault();
      toggle();
    },
    true,
  );
  listen(root, 'dragover', (e) => {
    if (![...(e.dataTransfer?.types ?? [])].includes('Files')) return;
    e.preventDefault();
    root.classList.add(AI_DROP_HOT);
  });
  listen(root, 'dragleave', () => root.classList.remove(AI_DROP_HOT));
  listen(root, 'drop', (e) => {
    root.classList.remove(AI_DROP_HOT);
    const files = [...(e.dataTransfer?.files ?? [])];
    if (!files.length) return;
    e.preventDefault();
    stageFiles(files);
  });

  function grip(node, axis) {
    listen(node, 'pointerdown', (down) => {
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
        emit('ai-resize', axis === 'h' ? { h: size } : { w: size });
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
  grip(gripH, 'h');
  grip(gripW, 'w');

  const on = (event, fn) => offs.push(store.on(event, fn));
  on('ai-open', openPanel);
  on('ai-close', hidePanel);
  on('ai-toggle', toggle);
  on('ai-insert', (p) => insertAtCaret(String(p?.text ?? '')));
  on('voice-state', (v) => {
    if (!v || typeof v !== 'object') return;
    voiceView = v;
    paintVoice(v);
    // The view comes once a frame while the microphone is open: repaint only what it changed.
    const key = `${v.speechBusy === true}|${v.speakingId ?? ''}|${v.listening === true}|${v.dictationLine ?? ''}`;
    if (key !== readKey) {
      readKey = key;
      repaint();
    }
  });
  on(AI_DROP_EVENT, (p) => stageCards(p?.ids));
  on('ai-reply', () => {
    if (visible) return;
    unread += 1;
    emit('ai-unread', { count: unread });
  });
  on('ai-portal-changed', (snap) => {
    announcePortal(snap);
    if (tab === 'portal') repaint();
  });
  {
    const first = portalSnapshot();
    seenPortalId = (first?.transcript ?? []).reduce((top, r) => Math.max(top, r.id), 0);
  }
  offs.push(chat.on(() => repaint()));
  if (chat.onStream) offs.push(chat.onStream(growRunning));
  offs.push(seat.on(() => repaint()));

  const h = readStoredHeight();
  const w = readStoredWidth();
  if (h) emit('ai-resize', { h });
  if (w) emit('ai-resize', { w });
  repaint();

  function destroy() {
    sized?.disconnect();
    for (const off of offs.splice(0)) off?.();
    if (clock !== null) timers.cancel(clock);
    clock = null;
    sessions.dispose();
    speakerMenu.destroy();
    root.remove();
    seat.destroy?.();
  }

  return {
    el: root,
    open: openPanel,
    close: hidePanel,
    toggle,
    insertAtCaret,
    setTab,
    isOpen: () => visible,
    portalState: () => null,
    attachments: () => [...staged],
    destroy,
  };
}

export { CLI_SEATS };
