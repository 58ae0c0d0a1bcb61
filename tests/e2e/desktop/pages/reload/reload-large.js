// Loaded beside the real page (a copy of dist-app with this script added): on boards of growing
// size, changes a long note, waits until the board is on disk and its history write is queued,
// edits a card and reloads at once. After each reload it reports what the page shows and what
// the disk held as the page started, then how the next save went.
import { bridge, drive, onDisk, pause, reloadInto, report } from './driver.js';

const ROUNDS = [34000, 34000, 200000, 200000, 5000000, 5000000];

await drive(async (s, round, name) => {
  if (round > 0) {
    const atStart = JSON.parse(await bridge.invoke('store_read', { name })).nodes.n1.text;
    await report('reloaded', { round, page: s.doc.nodes.n1.text, disk: atStart, want: `before reload ${round}` });
    const failed = [];
    s.on('save-failed', (f) => failed.push(f.message));
    const text = `after reload ${round}`;
    s.mutate('edit card', (d) => {
      d.nodes.n1.text = text;
    });
    await report('saved', { round, ms: await onDisk(name, (doc) => doc.nodes.n1.text === text, 5000), failed });
  }
  if (round < ROUNDS.length) {
    const body = `round ${round + 1} `.padEnd(ROUNDS[round], 'note ');
    let queued = false;
    s.on('history-saved', () => (queued = true));
    s.mutate('long note', (d) => {
      d.nodes.n1.body = body;
    });
    if ((await onDisk(name, (doc) => doc.nodes.n1.body === body, 20000)) === null)
      throw new Error(`round ${round + 1}: the long note never reached the disk`);
    for (let i = 0; i < 250 && !queued; i++) await pause(20);
    s.mutate('edit card', (d) => {
      d.nodes.n1.text = `before reload ${round + 1}`;
    });
    reloadInto(round + 1);
  } else {
    await report('done');
  }
});
