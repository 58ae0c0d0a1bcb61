// A double click on a card in the real window, as a person gives it, until its title takes the
// keys: a busy machine can stretch two clicks past the double-click time, and a person then
// clicks twice again. The test page reports "editing" when the title takes the focus.
import { X11_PROBE, pageReports, sleep, waitFor, x } from './harness.js';

export async function renameStarts(display, base, [cx, cy], tries = 3) {
  const editing = () => pageReports(base).filter((r) => r.name === 'editing').length;
  const before = editing();
  for (let i = 0; i < tries; i++) {
    x(display, X11_PROBE, ['click', cx, cy, '1']);
    await sleep(60);
    x(display, X11_PROBE, ['click', cx, cy, '1']);
    try {
      return await waitFor(() => editing() > before, 2000, 'the title in edit');
    } catch {
      await sleep(500); // past the double-click time before the next pair
    }
  }
  throw new Error(`the card's title never took the keys after ${tries} double clicks`);
}
