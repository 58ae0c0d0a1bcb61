// Test page: the real page on a new board, with an ACP agent chosen in Settings on an earlier
// day (its program on PATH). Whenever the page settles it reports where the panel's unlock
// button and box are, what the header says, the rows' states and how many lines of conversation
// the list shows, through the bridge ("e2e" page problems) for the desktop test.
import { throughPicker } from './e2e-picker.js';
import { centreOf, report, watchPage } from './e2e-kit.js';

(async () => {
  await throughPicker({ create: 'Story board' });
  localStorage.setItem('rororedadi.ai.seat.acp.picked', 'yes');
  localStorage.setItem('rororedadi.ai.seat.acp.command', 'opencode');
  localStorage.setItem('rororedadi.ai.seat.acp.args', 'acp');
  let last = '';
  const where = () => {
    const p = {};
    for (const [k, sel] of Object.entries({ unlock: '.ai-unlock', input: '.ai-input' })) {
      const c = centreOf(document.querySelector(sel));
      if (c) p[k] = [c.x, c.y];
    }
    const log = document.querySelector('.ai-log');
    const reply = log?.querySelector('.ai-reply');
    const line = reply ? parseFloat(getComputedStyle(reply).lineHeight) : 0;
    const header = (document.querySelector('.ai-status-text')?.textContent ?? '').slice(0, 90);
    const rows = [...document.querySelectorAll('.ai-log .ai-row')].map((r) => `${r.dataset.kind}:${r.dataset.state}`);
    const lines = line ? Math.floor(log.clientHeight / line) : 0;
    const text = JSON.stringify({ p, header, rows, lines, w: innerWidth, h: innerHeight });
    if (text !== last) {
      last = text;
      report('where', { p, header, rows, lines, w: innerWidth, h: innerHeight });
    }
  };
  const soon = watchPage(where, { input: true });
  addEventListener('resize', soon);
  report('ready', {});
  where();
})();
