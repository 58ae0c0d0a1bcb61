// The seat the panel speaks of and the line under its head that says how that seat is: connected,
// starting, failed (with the program's own words behind "Details"), gone.
import { statusLine } from '../seats.js';
import { activeCliConfig } from '../cli-seat.js';
import { readAcpChoice } from '../acp-seat.js';
import { failureBrief } from '../acp-protocol.js';
import { seatSetup } from '../chat-faces.js';

// The seat the header speaks of: the one in use while it runs, else the one chosen in Settings.
export function shownSeat(p) {
  const s = p.seat.snapshot();
  if (s.phase === 'running' || s.phase === 'starting') return s;
  return p.seat.chosenSnapshot?.() ?? s;
}

export function setupOf(p, s) {
  return seatSetup({
    seat: s,
    acp: p.seat.acpSnapshot?.() ?? {},
    acpChoice: readAcpChoice(),
    program: activeCliConfig(),
  });
}

export function paintStatus(p, snap, s, setup) {
  const { status, statusText, statusAction, statusMore, statusDetails } = p.ui;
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
  status.hidden = p.tab === 'portal';
}

// What the seat reports once (a stop it could not pass on, results after a stop, tools that
// failed to start) is told once, by its sequence number.
export function seatNotices(p, s) {
  const { seen } = p;
  if (s.stop && s.stop.seq > seen.stopSeq) {
    seen.stopSeq = s.stop.seq;
    if (!s.stop.askedTheProgram)
      p.notice(
        `${s.configName || 'The program'} could not be told to stop, so it may still be working on that. Nothing it says now will be treated as an answer.`,
        'bad',
      );
  }
  if (s.tossed && s.tossed.seq > seen.tossedSeq) {
    seen.tossedSeq = s.tossed.seq;
    p.chat.recordTossedResult({ text: s.tossed.text, error: s.tossed.ok ? '' : s.tossed.reason });
  }
  if (s.toolsFailed && s.toolsFailed !== seen.toolsFailed) p.notice(s.toolsFailed, 'bad');
  seen.toolsFailed = s.toolsFailed || '';
}
