// One repaint of the whole panel from the chat's and the seat's snapshots: the head, the tab in
// view, the composer's buttons, and the once-a-second clock while a turn runs.
import { seatCanSteer } from '../cli-seat.js';
import { ledFace, composerPlaceholder, unlockFace } from '../chat-faces.js';
import { paintLog } from './rows.js';
import { paintQueue, paintActivity, paintPortal } from './views.js';
import { paintChips, paintPicker } from './composer.js';
import { shownSeat, setupOf, paintStatus, seatNotices } from './status.js';

function paintHead(p, snap, s, setup) {
  const { title, lamp, tag, sessionBtn, gear, tabBtns, log, activity, portal, composer } = p.ui;
  const { tab } = p;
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
}

function paintUnlock(p, snap, shown, setup, portalLive) {
  const { box, unlock } = p.ui;
  const { tab, voiceView } = p;
  box.placeholder =
    tab === 'portal'
      ? portalLive
        ? 'Say something to the invited AI… Enter to send · Shift+Enter for a new line'
        : ''
      : composerPlaceholder(snap.ready);
  // While dictating, the box says what dictation is doing.
  if (voiceView?.listening === true && voiceView.dictationLine) box.placeholder = voiceView.dictationLine;
  const offer = unlockFace(setup, shown.phase);
  p.unlockAction = tab === 'portal' ? 'settings' : offer.action;
  unlock.textContent = tab === 'portal' ? 'Connect the Watcher to unlock this chat' : offer.label;
  unlock.title = tab === 'portal' ? '' : offer.title;
  unlock.disabled = tab !== 'portal' && offer.action === 'wait';
  unlock.hidden = tab === 'portal' ? portalLive : snap.ready || tab !== 'chat' || shown.desktop === false;
}

function paintButtons(p, snap, s) {
  const { sendBtn, stopBtn, steerBtn, emptyBox, box, root } = p.ui;
  sendBtn.textContent = snap.busy ? 'Queue' : 'Send';
  sendBtn.title = snap.busy ? 'A turn is running, so this waits in line behind it' : '';
  sendBtn.disabled = !snap.ready;
  stopBtn.disabled = !snap.busy;
  steerBtn.hidden = !seatCanSteer(s.configId);
  steerBtn.disabled = !snap.busy || !box.value.trim();
  emptyBox.hidden = !box.value && !p.staged.length;
  root.dataset.busy = String(snap.busy);
}

function tellRecordBehind(p, snap) {
  const { lastBehind } = p;
  if (!lastBehind || lastBehind.behind !== snap.recordBehind.behind || lastBehind.why !== snap.recordBehind.why) {
    p.lastBehind = snap.recordBehind;
    p.emit('ai-record-behind', { behind: snap.recordBehind.behind, why: snap.recordBehind.why ?? '' });
  }
}

// The clocks of running turns move once a second, only while one runs.
function keepClock(p, snap) {
  const running = snap.turns.some((t) => t.state === 'running');
  if (running && p.clock === null) p.clock = p.timers.every(() => paintLog(p, p.chat.snapshot()), 1000);
  if (!running && p.clock !== null) {
    p.timers.cancel(p.clock);
    p.clock = null;
  }
}

export function repaint(p) {
  const snap = p.chat.snapshot();
  const s = p.seat.snapshot();
  seatNotices(p, s);
  const shown = shownSeat(p);
  const setup = setupOf(p, shown);
  paintHead(p, snap, s, setup);
  paintStatus(p, snap, shown, setup);
  if (p.tab === 'chat') paintLog(p, snap);
  if (p.tab === 'activity') paintActivity(p);
  const portalLive = p.tab === 'portal' ? paintPortal(p) : false;
  paintQueue(p, snap);
  paintChips(p);
  paintPicker(p, s);
  paintUnlock(p, snap, shown, setup, portalLive);
  paintButtons(p, snap, s);
  tellRecordBehind(p, snap);
  keepClock(p, snap);
}
