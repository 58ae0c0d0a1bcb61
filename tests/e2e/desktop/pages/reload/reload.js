// Loaded beside the real page (a copy of dist-app with this script added): edits a card through
// the store and reloads at once, twice in a row; after each reload it reports what the page
// shows, then edits again and reports how long that edit took to reach the board file.
import { bridge, drive, onDisk, reloadInto, report } from './driver.js';

const ROUNDS = 2;

await drive(async (s, round, name) => {
  if (round > 0) {
    const listed = await bridge.invoke('store_list', { scan: '' });
    await report('reloaded', {
      round,
      text: s.doc.nodes.n1.text,
      locks: listed.filter((n) => n.includes('.vantrel-')),
    });
    const text = `after reload ${round}`;
    s.mutate('edit card', (d) => {
      d.nodes.n1.text = text;
    });
    await report('saved', { round, ms: await onDisk(name, (doc) => doc.nodes.n1.text === text, 5000) });
  }
  if (round < ROUNDS) {
    s.mutate('edit card', (d) => {
      d.nodes.n1.text = `before reload ${round + 1}`;
    });
    reloadInto(round + 1);
  } else {
    await report('done');
  }
});
