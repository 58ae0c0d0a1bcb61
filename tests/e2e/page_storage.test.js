// The page's storage in Chromium through the page test host: the real page boots, opens or
// creates a board in the host's runtime home, and its changes reach the board file through the
// real native store commands.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { openBrowser } from './lib/browser.js';
import { openBoard, throughPicker } from './lib/picker.js';
import { startHost, waitFor, sleep } from './lib/page_host.js';

const boardFiles = (home) =>
  fs.existsSync(home) ? fs.readdirSync(home).filter((n) => /^[0-9a-f]{32}\.vantrel\.json$/.test(n)) : [];
const readBoard = (home, name) => {
  try {
    return fs.readFileSync(path.join(home, name), 'utf8');
  } catch {
    return '';
  }
};
const firstText = (text) => {
  try {
    return JSON.parse(text).nodes.n1.text;
  } catch {
    return undefined;
  }
};

function rename(page, text) {
  return page.evaluate((t) => {
    globalThis.vantrel.store.mutate('rename node', (d) => {
      d.nodes.n1.text = t;
    });
  }, text);
}

describe('page storage through the test host', () => {
  let browser;
  before(async () => {
    browser = await openBrowser();
  });
  after(() => browser.close());

  // A host with the page booted on its board: {host, page, name (the board file's name)}.
  async function booted() {
    const host = await startHost();
    const page = await browser.newPage();
    await openBoard(page, host.url);
    await waitFor(async () => (await host.state()).streams > 0, 5000, 'the event stream');
    const id = await page.evaluate(() => globalThis.vantrel.store.doc.identity.id);
    const name = `${id}.vantrel.json`;
    await waitFor(() => boardFiles(host.home).includes(name), 5000, 'the new board file');
    return { host, page, name };
  }

  test('a change reaches the board file 400 ms later, two-space JSON with a final line feed; the next start opens it', async () => {
    const { host, page, name } = await booted();
    try {
      assert.deepEqual(boardFiles(host.home), [name], 'the first start makes one board');
      const started = Date.now();
      await rename(page, 'changed in Chromium');
      await waitFor(() => firstText(readBoard(host.home, name)) === 'changed in Chromium', 5000, 'the change on disk');
      assert.ok(Date.now() - started >= 400, 'not before the autosave delay');
      const text = readBoard(host.home, name);
      assert.equal(text, `${JSON.stringify(JSON.parse(text), null, 2)}\n`);
      // The save lock goes, and the state file follows, on the same chain.
      await waitFor(
        () => fs.readdirSync(host.home).every((n) => !n.includes('.vantrel-')),
        3000,
        'no locks, working or rollback copies left',
      );
      await page.evaluate(async () => (await import('/src/storage/index.js')).door().substrate.flush());
      const state = JSON.parse(fs.readFileSync(path.join(host.home, 'vantrel-state.json'), 'utf8'));
      assert.equal(state.recents[0].key, name);
      assert.equal(state.activeKey, name);

      await page.reload();
      await throughPicker(page);
      const again = await page.evaluate(() => [
        globalThis.vantrel.store.doc.identity.id,
        globalThis.vantrel.store.doc.nodes.n1.text,
      ]);
      assert.deepEqual(again, [name.slice(0, 32), 'changed in Chromium']);
      assert.deepEqual(boardFiles(host.home), [name], 'no second board');
    } finally {
      await page.close();
      await host.stop();
    }
  });

  test('a write the native side refuses leaves the save pending, and the next one succeeds', async () => {
    const { host, page, name } = await booted();
    try {
      await page.evaluate(() => {
        globalThis.failures = [];
        globalThis.vantrel.store.on('save-failed', (f) => globalThis.failures.push(f.message));
      });
      // A folder where the previous copy must be set aside: the native replacement cannot.
      const blocker = path.join(host.home, `${name}.vantrel-rollback`);
      fs.mkdirSync(blocker);
      await rename(page, 'refused at first');
      const failures = await waitFor(
        async () => {
          const f = await page.evaluate(() => globalThis.failures);
          return f.length > 0 && f;
        },
        5000,
        'the failure',
      );
      assert.match(failures[0], /^This board could not be written: /);
      await sleep(500);
      assert.equal(firstText(readBoard(host.home, name)), 'New idea', 'the file keeps the previous board');
      fs.rmdirSync(blocker);
      await waitFor(
        () => firstText(readBoard(host.home, name)) === 'refused at first',
        15000,
        'the retried save on disk',
      );
      assert.equal((await page.evaluate(() => globalThis.failures)).length, 1, 'told once');
    } finally {
      await page.close();
      await host.stop();
    }
  });

  test('a change followed at once by a close is on disk before the quit is confirmed', async () => {
    const { host, page, name } = await booted();
    try {
      await rename(page, 'last words');
      await host.close();
      const ended = await Promise.race([host.exit, sleep(5000).then(() => 'still running')]);
      assert.deepEqual(ended, { code: 0, signal: null });
      assert.equal(firstText(readBoard(host.home, name)), 'last words');
      const quit = host.log().filter((r) => r.step === 'quit');
      assert.deepEqual(
        quit.map((r) => [r.outcome, r.detail]),
        [['ok', 'teardown finished; exit follows']],
      );
    } finally {
      await page.close();
      await host.stop();
    }
  });

  test('two quit requests give one quit_application', async () => {
    const { host, page, name } = await booted();
    try {
      await rename(page, 'twice');
      await host.emit('quit_requested', null);
      // The first request may have saved and quit already; a host gone by then has nothing to hear.
      await host.emit('quit_requested', null).catch(async (err) => {
        const gone = await Promise.race([host.exit.then(() => true), sleep(2000).then(() => false)]);
        if (!gone) throw err;
      });
      const ended = await Promise.race([host.exit, sleep(5000).then(() => 'still running')]);
      assert.deepEqual(ended, { code: 0, signal: null });
      assert.equal(firstText(readBoard(host.home, name)), 'twice');
      const quit = host.log().filter((r) => r.step === 'quit');
      assert.deepEqual(
        quit.map((r) => [r.outcome, r.detail]),
        [['ok', 'teardown finished; exit follows']],
        'no refused second confirmation',
      );
    } finally {
      await page.close();
      await host.stop();
    }
  });

  test('a close while the last change cannot be written keeps the window open and says so; the next close saves and quits', async () => {
    const { host, page, name } = await booted();
    try {
      const blocker = path.join(host.home, `${name}.vantrel-rollback`);
      fs.mkdirSync(blocker);
      await rename(page, 'precious');
      await host.close();
      const alert = await waitFor(
        () =>
          page.evaluate(() =>
            [...document.querySelectorAll('#noticeHost [role=alert]')]
              .map((p) => p.textContent)
              .find((t) => t.includes('window stays open')),
          ),
        5000,
        'the notice',
      );
      assert.equal(
        alert,
        'Vantrel could not save your latest changes, so the window stays open; close it again to quit without them.\n' +
          'Your latest changes were not saved because the projects folder refused the write; make the folder writable again, then press Ctrl+S.',
      );
      // The user is asked whether to quit without them, in the one plain sentence.
      const question = await waitFor(
        () =>
          page.evaluate(() =>
            document.querySelector('.modal-title')
              ? [document.querySelector('.modal-title').textContent, document.querySelector('.modal-body').textContent]
              : null,
          ),
        5000,
        'the quit question',
      );
      assert.equal(question[0], 'Quit without your latest changes?');
      assert.equal(
        question[1],
        'Your latest changes were not saved because the projects folder refused the write; make the folder writable again, then press Ctrl+S.',
        'one sentence, without the file on disk or the system error',
      );
      await sleep(3500); // past the native watchdog
      assert.equal(host.ended, null, 'the window is still open');
      const held = host.log().filter((r) => r.step === 'quit');
      assert.deepEqual(
        held.map((r) => [r.outcome, r.detail]),
        [['degraded', 'the page could not save its latest changes and kept the window open']],
      );
      assert.equal(firstText(readBoard(host.home, name)), 'New idea');
      // The flush said the page was leaving; held open, it beats as a visible page again.
      await waitFor(async () => (await host.state()).watch.state === 'visible', 5000, 'visible beats again');

      fs.rmdirSync(blocker);
      await host.close();
      const ended = await Promise.race([host.exit, sleep(5000).then(() => 'still running')]);
      assert.deepEqual(ended, { code: 0, signal: null });
      assert.equal(firstText(readBoard(host.home, name)), 'precious');
    } finally {
      await page.close();
      await host.stop();
    }
  });
});
