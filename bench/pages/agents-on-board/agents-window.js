// Bench page in the real window, laid beside the big-board-window test page with the bench's
// agents-on-board.js (as agents-lib.js): once the board is drawn it makes the invites the bench
// asks for (the clipboard is caught in the page: the window writes it only in a person's
// click), picks a place of its own for each invited AI and as many for its own commands, and
// reports each place with its invite. Keys then drive it: F9 starts and ends a record of the
// page while the agents work (reported with the journal's check), F10 makes the same edits by
// the page's own commands on its places and reports their record, F11 records the page while
// only the pan runs.
const bridge = window.__VANTREL_BRIDGE__;
const report = (name, extra = {}) =>
  bridge?.invoke('log_page_problem', { kind: 'e2e', detail: JSON.stringify({ name, ...extra }) }).catch(() => {});

(async () => {
  while (!globalThis.vantrel?.store || !globalThis.agentsBench) await new Promise((r) => setTimeout(r, 50));
  const config = await fetch('agents-config.json').then((r) => r.json());
  const app = globalThis.vantrel;
  const bench = globalThis.agentsBench;
  // what the copy buttons put on the clipboard, kept here
  let copied = '';
  const clipboard = navigator.clipboard ?? {};
  clipboard.writeText = (text) => {
    copied = text;
    return Promise.resolve();
  };
  await new Promise((r) => setTimeout(r, 2000));
  const places = bench.targets(config.clients * 2);
  for (let i = 0; i < config.clients; i++) {
    copied = '';
    await app.store.emit('ai-invite-copy', { policy: { scope: 'board' } });
    for (let t = 0; t < 100 && !copied; t++) await new Promise((r) => setTimeout(r, 20));
    const invite = /van-claim-[0-9a-f]{48}/.exec(copied)?.[0] ?? null;
    report('agent-place', { i, invite, ...places[i] });
  }
  const [x, y] = bench.barePoint();
  const v = app.renderer.viewport.getBoundingClientRect();
  report('agents-ready', { bare: [x, y], viewport: [v.left, v.top, v.width, v.height] });
  let stop = null;
  let panStop = null;
  addEventListener(
    'keydown',
    async (event) => {
      if (!['F9', 'F10', 'F11'].includes(event.key)) return;
      event.stopPropagation();
      event.preventDefault();
      if (event.key === 'F9') {
        if (!stop) {
          stop = bench.watch();
          report('agents-recording');
          return;
        }
        const figures = stop();
        stop = null;
        // in parts: the shell log keeps 500 characters of a report
        const { worst, byLabel, ...rest } = figures;
        report('agents-worst', { worst, byLabel });
        report('agents-watch', rest);
        const rows = bench.journalRows();
        const ok = rows.filter((r) => r.outcome === 'ok' && r.action !== 'read_board');
        const ordered = rows.every((r, i) => i === 0 || r.rev >= rows[i - 1].rev);
        report('agents-journal-check', { ok: ok.length, ordered });
      } else if (event.key === 'F10') {
        const { worst, byLabel, ...rest } = await bench.commandEdits(places.slice(config.clients), config.edits);
        report('page-worst', { worst, byLabel });
        report('page-edits', rest);
      } else if (!panStop) {
        panStop = bench.watch();
        report('pan-recording');
      } else {
        report('pan-watch', panStop());
        panStop = null;
      }
    },
    true,
  );
})().catch((error) => report('agents-failed', { message: String(error?.message ?? error) }));
