// Every start of the real page begins at the board picker. Tests that are about the board pass
// it as a user does: the board at the top of the list (the one opened last) is started, or, with
// no boards yet or when asked, a new one is created. The quick intro is kept out of their way
// (a page storage flag the user sets with "Don't show this again").
import { waitFor } from './common.js';

const INTRO_HIDDEN = 'vantrel.intro.hidden';
const prepared = new WeakSet();

// Hides the quick intro in every document this page loads from now on.
export async function hideIntro(page) {
  if (prepared.has(page)) return;
  prepared.add(page);
  await page.addInitScript((key) => {
    try {
      localStorage.setItem(key, 'true');
    } catch {
      // A page without storage shows the intro; the test then sees it.
    }
  }, INTRO_HIDDEN);
}

// Waits for the page to reach a board, through the picker when it shows: `create` names a new
// board (created also when the list is empty); otherwise the selected row is started. Answers
// the booted board's identity.
export async function throughPicker(page, { create = null, ms = 20000 } = {}) {
  const where = await waitFor(
    () =>
      page.evaluate(() =>
        globalThis.vantrel?.store ? 'board' : document.querySelector('.picker-back .picker-list') ? 'picker' : null,
      ),
    ms,
    'the picker or a board',
  );
  if (where === 'picker') {
    await waitFor(
      () => page.evaluate(() => document.querySelector('.picker-list')?.childElementCount > 0),
      ms,
      'the picker list',
    );
    const empty = await page.evaluate(() => Boolean(document.querySelector('.picker-empty')));
    if (create !== null || empty) {
      await page.fill('.picker-name', create ?? 'Test board');
      await page.click('.picker-actions button:has-text("Create")');
    } else {
      await page.click('.picker-actions button:has-text("Start")');
    }
  }
  await waitFor(() => page.evaluate(() => Boolean(globalThis.vantrel?.store)), ms, 'the booted board');
  return page.evaluate(() => globalThis.vantrel.store.doc.identity?.id ?? null);
}

// Opens `url` with the intro hidden and passes the picker.
export async function openBoard(page, url, options = {}) {
  await hideIntro(page);
  await page.goto(url);
  return throughPicker(page, options);
}
