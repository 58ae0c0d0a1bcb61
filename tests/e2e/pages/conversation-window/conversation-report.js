// Test page: the real page on a new board, with a seat chosen in Settings on an earlier day: the
// ACP agent (its program on PATH, handed the board's HTTP door) by default, or Claude Code or Codex when the test wrote
// e2e-seat.json ({"kind": "claude"|"codex"}) beside the page. Whenever the page settles it
// reports where the panel's unlock button and box and the buttons on the way to revoking an invite
// are, what the header says, the rows' states,
// how many lines of conversation the list shows, what the running or last turn shows in order
// (text and call lines) and how its words end, how many different lengths its reply grew through while it ran, and
// whether the list ends at its newest words, through the bridge ("e2e" page problems) for the
// desktop test.
import { throughPicker } from './e2e-picker.js';
import { centreOf, report, watchPage } from './e2e-kit.js';

const CHOICES = {
  acp: {
    'acp.picked': 'yes',
    'acp.command': 'opencode',
    'acp.args': 'acp',
    'acp.board': 'http',
    'acp.boardUrl': 'http://127.0.0.1:8791/mcp',
  },
  claude: {
    'helper.provider': 'claude',
    'helper.claude.model': 'opus',
    'helper.claude.effort': 'high',
    'helper.claude.web': 'off',
  },
  codex: {
    'helper.provider': 'codex',
    'helper.codex.model': 'gpt-5.5',
    'helper.codex.effort': 'high',
    'helper.codex.web': 'off',
  },
};

(async () => {
  const kind = await fetch('e2e-seat.json')
    .then((r) => r.json())
    .then((m) => (Object.hasOwn(CHOICES, m?.kind) ? m.kind : 'acp'))
    .catch(() => 'acp');
  await throughPicker({ create: 'Story board' });
  for (const [k, v] of Object.entries(CHOICES[kind])) localStorage.setItem(`rororedadi.ai.seat.${k}`, v);
  const last = {};
  const grew = new Set();
  const look = () => {
    const p = {};
    for (const [k, sel] of Object.entries({
      unlock: '.ai-unlock',
      input: '.ai-input',
      settings: '[data-chrome-key="menu-settings"]',
      invited: '[data-chrome-key="settings-section:desktopai"]',
      revoke: '[data-chrome-key^="invite-revoke:"]',
      settingsClose: '[data-chrome-key="settings-close"]',
    })) {
      const c = centreOf(document.querySelector(sel));
      if (c) p[k] = [c.x, c.y];
    }
    const log = document.querySelector('.ai-log');
    const reply = log?.querySelector('.ai-reply');
    const line = reply ? parseFloat(getComputedStyle(reply).lineHeight) : 0;
    const header = (document.querySelector('.ai-status-text')?.textContent ?? '').slice(0, 90);
    const action = (document.querySelector('.ai-status-action')?.textContent ?? '').slice(0, 160);
    // The status line shows whole, without a scroll of its own.
    const status = document.querySelector('.ai-status');
    const whole = !status || status.scrollHeight <= status.clientHeight + 1;
    const rows = [...document.querySelectorAll('.ai-log .ai-row')].map((r) => `${r.dataset.kind}:${r.dataset.state}`);
    const lines = line ? Math.floor(log.clientHeight / line) : 0;
    const turn = [...document.querySelectorAll('.ai-log .ai-row[data-kind="turn"]')].at(-1);
    const flow = [...(turn?.querySelector('.ai-flow')?.children ?? [])].map((c) =>
      c.classList.contains('ai-call') ? c.textContent.slice(0, 60) : 'text',
    );
    const said = [...(turn?.querySelectorAll('.ai-reply') ?? [])].map((t) => t.textContent).join('');
    if (turn?.dataset.state === 'running') grew.add(said.length);
    const newest = log ? Math.round(log.scrollHeight - log.scrollTop - log.clientHeight) : 0;
    const marker = said.includes('vantrel-turn');
    const tail = said.slice(-60);
    // What of the frame the panel is laid over: its bottom bar must stay clear of the dock and of
    // the selection tray.
    const box = (el) => (el && !el.closest('[hidden]') ? el.getBoundingClientRect() : null);
    const panel = box(document.querySelector('.ai-panel'));
    const covers = Object.entries({
      tray: '.tray-slot[data-open="true"] .tray',
      dock: '[data-chrome-role="dock"]',
      zoom: '[data-chrome-role="zoom"]',
      toolpad: '[data-chrome-role="toolpad"]',
    })
      .filter(([, sel]) => {
        const r = box(document.querySelector(sel));
        return (
          panel &&
          r &&
          r.width &&
          r.left < panel.right &&
          panel.left < r.right &&
          r.top < panel.bottom &&
          panel.top < r.bottom
        );
      })
      .map(([name]) => name);
    // The tray up, and every action it shows inside its box.
    const shelf = box(document.querySelector('.tray-slot[data-open="true"] .tray'));
    const tray =
      Boolean(shelf) &&
      [...document.querySelectorAll('.tray .tray-action:not([hidden])')].every(
        (b) => b.getBoundingClientRect().right <= shelf.right + 1,
      );
    const claim = globalThis.vantrel?.ai?.seat?.acpSnapshot?.()?.boardClaim ?? '';
    const pid = globalThis.vantrel?.ai?.seat?.snapshot?.()?.pid ?? null;
    // Two reports, each within what the shell log keeps of one (500 characters).
    const where = {
      p,
      header,
      action: action.slice(0, 100),
      rows,
      lines,
      claim,
      whole,
      covers,
      tray,
      w: innerWidth,
      h: innerHeight,
    };
    const shown = { flow, tail: tail.slice(-52), grew: grew.size, newest, marker, pid };
    for (const [name, state] of [
      ['where', where],
      ['turn', shown],
    ]) {
      const text = JSON.stringify(state);
      if (text !== last[name]) {
        last[name] = text;
        report(name, state);
      }
    }
  };
  const soon = watchPage(look, { input: true });
  addEventListener('resize', soon);
  // While a turn runs the reply's growth is sampled every frame, and the page looked at every
  // quarter second: a page that never settles while words stream in is still reported.
  let looked = 0;
  const sample = (now) => {
    const turn = [...document.querySelectorAll('.ai-log .ai-row[data-kind="turn"]')].at(-1);
    if (turn?.dataset.state === 'running') {
      grew.add([...turn.querySelectorAll('.ai-reply')].reduce((n, t) => n + t.textContent.length, 0));
      if (now - looked > 250) {
        looked = now;
        look();
      }
    }
    requestAnimationFrame(sample);
  };
  requestAnimationFrame(sample);
  // How soon each batch of the seat's stream shows: stamped with the time and the frames painted
  // as it lands, and again when the reply first holds its words. Line breaks are not counted (a
  // call line stands for the one after it). Told once, when the turn is answered.
  let frames = 0;
  const tick = () => {
    frames += 1;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  const waiting = [];
  const lags = [];
  let total = 0;
  let counted = null;
  const textOf = (pieces) =>
    (Array.isArray(pieces) ? pieces : []).reduce(
      (n, p) => n + (p?.k === 'text' ? String(p.text).replace(/\n/g, '').length : 0),
      0,
    );
  const lastTurn = () => [...document.querySelectorAll('.ai-log .ai-row[data-kind="turn"]')].at(-1);
  const shownIn = (turn) =>
    [...(turn?.querySelectorAll('.ai-reply') ?? [])].reduce((n, t) => n + t.textContent.replace(/\n/g, '').length, 0);
  for (const event of ['acp_stream', 'resident_stream'])
    globalThis.__VANTREL_BRIDGE__?.listen?.(event, (m) => {
      const added = textOf((m?.payload ?? m)?.pieces);
      if (!added) return;
      total += added;
      // The last words may come with the turn's answer before their own batch lands: already on
      // the page is on time.
      const turn = lastTurn();
      if (turn === counted && shownIn(turn) >= total) lags.push([0, 0]);
      else waiting.push([performance.now(), total, frames]);
    });
  new MutationObserver(() => {
    const turn = lastTurn();
    const shown = shownIn(turn);
    // A new turn counts from nothing: what came before it (the board's hand-over, a turn of its
    // own the list does not show) is not its words.
    if (turn && turn !== counted) {
      counted = turn;
      waiting.length = 0;
      lags.length = 0;
      total = shown;
    }
    while (waiting.length && waiting[0][1] <= shown) {
      const [at, , frame] = waiting.shift();
      lags.push([performance.now() - at, frames - frame]);
    }
    if (turn?.dataset.state === 'answered' && lags.length && !waiting.length) {
      const ms = lags.map(([m]) => m).sort((a, b) => a - b);
      report('lag', {
        batches: ms.length,
        p50: Math.round(ms[ms.length >> 1] * 10) / 10,
        p95: Math.round(ms[Math.floor(ms.length * 0.95)] * 10) / 10,
        max: Math.round(ms.at(-1) * 10) / 10,
        late: lags.filter(([, f]) => f > 1).length,
      });
      lags.length = 0;
    }
  }).observe(document.body, { subtree: true, childList: true, characterData: true });
  report('ready', {});
  look();
})();
