// Nothing a user typed is lost: the real page in Chromium through the page test host, against
// the real native store commands, across reloads, renames, boards copied by hand, changes made
// by other programs or another page, continuous editing, crashed writes and long names.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { openBrowser } from './lib/browser.js';
import { openBoard, throughPicker } from './lib/picker.js';
import { ROOT, freePort, startHost as startHostOn, waitFor, sleep } from './lib/page_host.js';

// How long a save, a page's answer or a board file may take to come on a busy machine; a wait
// for it ends as soon as it is there.
const SAVE_MS = 30000;
const BOARD_RE = /^[0-9a-f]{32}\.vantrel\.json$/;
const CHANGED =
  'This board changed outside Vantrel, so your save was refused and nothing was overwritten. Export a copy from the top bar before you go further.';
const IDENTITY_CHANGED =
  'A different board is now in this board’s place, so the save was refused. Nothing was merged and nothing was overwritten.';

const names = (home) => (fs.existsSync(home) ? fs.readdirSync(home).sort() : []);
const boardFiles = (home) => names(home).filter((n) => BOARD_RE.test(n));
const readText = (home, name) => {
  try {
    return fs.readFileSync(path.join(home, name), 'utf8');
  } catch {
    return '';
  }
};
const readDoc = (home, name) => {
  try {
    return JSON.parse(readText(home, name));
  } catch {
    return null;
  }
};
const firstText = (home, name) => readDoc(home, name)?.nodes?.n1?.text;
const hex32 = () =>
  [...crypto.getRandomValues(new Uint8Array(16))].map((b) => b.toString(16).padStart(2, '0')).join('');
const writeBoardFile = (home, name, doc) =>
  fs.writeFileSync(path.join(home, name), `${JSON.stringify(doc, null, 2)}\n`);

function edit(page, text) {
  return page.evaluate((t) => {
    globalThis.vantrel.store.mutate('edit card', (d) => {
      d.nodes.n1.text = t;
    });
  }, text);
}

// Collects the page's save failures and disagreements into globals the test reads.
function listen(page) {
  return page.evaluate(() => {
    globalThis.heard = { failed: [], disagreements: [], saved: 0 };
    const s = globalThis.vantrel.store;
    s.on('save-failed', (f) => globalThis.heard.failed.push(f.message));
    s.on('disagreement', (d) => globalThis.heard.disagreements.push(d.state));
    s.on('saved', () => (globalThis.heard.saved += 1));
  });
}
const heard = (page) => page.evaluate(() => globalThis.heard);

// Every start passes the picker: the board opened last is at the top of its list.
async function storeReady(page, ms = SAVE_MS) {
  await throughPicker(page, { ms });
}

describe('what the user typed reaches the disk', () => {
  let browser;
  let port; // every case's host listens on it in turn: one origin, whose code the browser keeps
  let template; // a board document as the page makes it
  // A host of its own for a case, with a home of its own.
  const startHost = ({ args = [] } = {}) => startHostOn({ args: [...args, '--port', String(port)] });
  before(async () => {
    port = await freePort();
    browser = await openBrowser();
    const { host, page, name } = await booted();
    template = readDoc(host.home, name);
    await leave(page);
    await host.stop();
  });
  after(() => browser.close());

  // A page booted in `host` (a new host when none is given): {host, page, name}. It boots in the
  // file's one kept tab, handed over as a new tab would be, in the renderer that keeps the page's
  // modules compiled.
  async function booted(given) {
    const host = given ?? (await startHost());
    const page = await browser.keptPage(host.url);
    // The origin as a host new to it finds it: nothing a case before stored on it.
    await browser.forgetOrigin(page, host.url);
    await openBoard(page, host.url);
    await waitFor(async () => (await host.state()).streams > 0, SAVE_MS, 'the event stream');
    const id = await page.evaluate(() => globalThis.vantrel.store.doc.identity.id);
    const name = `${id}.vantrel.json`;
    await waitFor(() => boardFiles(host.home).length > 0, SAVE_MS, 'a board file');
    return { host, page, name, id };
  }

  // A case's page leaves while its host still runs, so its last save goes there, not to the next
  // case's host on the same port; the tab stays for the next case.
  const leave = (page) => page.goto('about:blank');

  function boardCalled(id, title, text) {
    const doc = structuredClone(template);
    doc.identity = { id, schemaVersion: 1 };
    doc.settings.name = title;
    doc.nodes.n1.text = text;
    return doc;
  }

  test('an edit followed at once by a reload, twice in a row: on the page and on disk, no lock left, the next save lands at once', async () => {
    const { host, page, name } = await booted();
    try {
      for (const round of [1, 2]) {
        await edit(page, `before reload ${round}`);
        await page.reload();
        await storeReady(page);
        assert.equal(
          await page.evaluate(() => globalThis.vantrel.store.doc.nodes.n1.text),
          `before reload ${round}`,
          `round ${round}: on the page`,
        );
        assert.equal(firstText(host.home, name), `before reload ${round}`, `round ${round}: on disk`);
        assert.deepEqual(
          names(host.home).filter((n) => n.includes('.vantrel-')),
          [],
          `round ${round}: no lock, working or rollback copy`,
        );
        await listen(page);
        const started = Date.now();
        await edit(page, `after reload ${round}`);
        await waitFor(
          () => firstText(host.home, name) === `after reload ${round}`,
          SAVE_MS,
          `round ${round}: the next save`,
        );
        const took = Date.now() - started;
        assert.ok(took < 1000, `round ${round}: the next save took ${took} ms`);
        assert.deepEqual((await heard(page)).failed, [], `round ${round}: no save refused`);
      }
      assert.deepEqual(boardFiles(host.home), [name]);
      // A board larger than the calls the host sends kept alive at all times.
      await page.evaluate(() =>
        globalThis.vantrel.store.mutate('long note', (d) => {
          d.nodes.n1.body = 'a long note '.repeat(2500);
        }),
      );
      await waitFor(() => readText(host.home, name).length > 30000, SAVE_MS, 'the long note on disk');
      await edit(page, 'before reload with a long note');
      await page.reload();
      await storeReady(page);
      assert.equal(firstText(host.home, name), 'before reload with a long note');
    } finally {
      await leave(page);
      await host.stop();
    }
  });

  // A busy machine: the native side has written the previous save, its answer is still on the
  // way back when the page reloads, and the reload cancels it. The page cannot know that save
  // landed; its last save must still go over it.
  test('an edit followed at once by a reload while the answer to the previous save is still on its way: the edit lands', async () => {
    const host = await startHost({ args: ['--delay-answer', 'store_write_atomic:1500'] });
    const { page, name } = await booted(host);
    try {
      for (const round of [1, 2]) {
        await edit(page, `saved ${round}, not heard`);
        // the save is sent once its text is made off the main thread, behind the history write
        // whose answer the host holds back too
        await waitFor(
          () => firstText(host.home, name) === `saved ${round}, not heard`,
          SAVE_MS,
          `round ${round}: the save on disk`,
        );
        await edit(page, `before reload ${round}`);
        await page.reload();
        await storeReady(page);
        assert.equal(
          await page.evaluate(() => globalThis.vantrel.store.doc.nodes.n1.text),
          `before reload ${round}`,
          `round ${round}: on the page`,
        );
        assert.equal(firstText(host.home, name), `before reload ${round}`, `round ${round}: on disk`);
      }
      await listen(page);
      await edit(page, 'after the reloads');
      await waitFor(() => firstText(host.home, name) === 'after the reloads', SAVE_MS, 'the next save');
      assert.deepEqual((await heard(page)).failed, []);
      assert.deepEqual(boardFiles(host.home), [name]);
    } finally {
      await leave(page);
      await host.stop();
    }
  });

  // The history write of a large change waits behind the board's unanswered save when the
  // page leaves; both are sent then. A browser keeps at most 64 KiB of requests that outlive
  // their page and refuses the rest outright; the board's last save must land all the same,
  // whatever the board's size. A fresh board's first such reload is the one whose two writes
  // each fit that budget alone and not together; later history writes are larger than it.
  async function reloadRightAfterChange(host, page, name, size, tag) {
    await page.evaluate(() => {
      globalThis.historyQueued = false;
      globalThis.vantrel.store.on('history-saved', () => (globalThis.historyQueued = true));
    });
    await page.evaluate(
      ([n, t]) =>
        globalThis.vantrel.store.mutate('long note', (d) => {
          d.nodes.n1.body = `${t} `.padEnd(n, 'note ');
        }),
      [size, tag],
    );
    await waitFor(
      () => readDoc(host.home, name)?.nodes?.n1?.body?.startsWith(`${tag} `),
      SAVE_MS,
      `${tag}: the long note on disk`,
    );
    await waitFor(() => page.evaluate(() => globalThis.historyQueued), SAVE_MS, `${tag}: its history write queued`);
    await edit(page, `before reload ${tag}`);
    await page.reload();
    await storeReady(page, 30000);
    assert.equal(
      await page.evaluate(() => globalThis.vantrel.store.doc.nodes.n1.text),
      `before reload ${tag}`,
      `${tag}: on the page`,
    );
    assert.equal(firstText(host.home, name), `before reload ${tag}`, `${tag}: on disk`);
    await listen(page);
    await edit(page, `after reload ${tag}`);
    await waitFor(() => firstText(host.home, name) === `after reload ${tag}`, SAVE_MS, `${tag}: the next save`);
    assert.deepEqual((await heard(page)).failed, [], `${tag}: no save refused`);
  }

  test('reloads right after a large change whose history write still waits: every last edit lands, whatever the board’s size', async () => {
    const slow = ['--delay-answer', 'store_write_atomic:1500'];
    for (const round of [1, 2, 3]) {
      const { host, page, name } = await booted(await startHost({ args: slow }));
      try {
        await reloadRightAfterChange(host, page, name, 34000, `fresh board ${round}`);
      } finally {
        await leave(page);
        await host.stop();
      }
    }
    const { host, page, name } = await booted(await startHost({ args: slow }));
    try {
      for (const size of [34000, 200000, 5000000]) {
        for (const round of [1, 2]) await reloadRightAfterChange(host, page, name, size, `${size} ${round}`);
      }
      assert.deepEqual(boardFiles(host.home), [name]);
    } finally {
      await leave(page);
      await host.stop();
    }
  });

  // The page's last save reaches the native side only after the reloaded page has read the
  // folder: it must neither be missing from the reloaded page nor make its next save refused.
  test('the last save of a page arrives after the reloaded page started: the edit is on the page and on disk, and saving goes on', async () => {
    const host = await startHost({ args: ['--delay-leaving', '10000'] });
    const { page, name } = await booted(host);
    try {
      for (const round of [1, 2]) {
        await edit(page, `left late ${round}`);
        await page.reload();
        await storeReady(page);
        assert.ok((await host.state()).leavingHeld > 0, `round ${round}: the leaving page's save is still held back`);
        assert.equal(
          await page.evaluate(() => globalThis.vantrel.store.doc.nodes.n1.text),
          `left late ${round}`,
          `round ${round}: on the page`,
        );
        assert.equal(firstText(host.home, name), `left late ${round}`, `round ${round}: on disk`);
        await listen(page);
        await edit(page, `after reload ${round}`);
        await waitFor(
          () => firstText(host.home, name) === `after reload ${round}`,
          SAVE_MS,
          `round ${round}: the next save`,
        );
        await waitFor(
          async () => (await host.state()).leavingHeld === 0,
          20000,
          `round ${round}: the late save arrived`,
        );
        assert.equal(
          firstText(host.home, name),
          `after reload ${round}`,
          `round ${round}: the late save changed nothing`,
        );
        await edit(page, `after the late save ${round}`);
        await waitFor(
          () => firstText(host.home, name) === `after the late save ${round}`,
          SAVE_MS,
          `round ${round}: saving goes on`,
        );
        assert.deepEqual((await heard(page)).failed, [], `round ${round}: no save refused`);
      }
    } finally {
      await leave(page);
      await host.stop();
    }
  });

  test('another program changes the board while the last save of a reloading page is on its way: nothing is overwritten, the page says so and offers that edit as a copy', async () => {
    const host = await startHost({ args: ['--delay-leaving', '10000'] });
    const { page, name, id } = await booted(host);
    try {
      await edit(page, 'mine');
      writeBoardFile(host.home, name, boardCalled(id, 'Plans', 'theirs'));
      await page.reload();
      await storeReady(page);
      const line = await waitFor(
        () => page.evaluate(() => document.querySelector('.modal-back')?.textContent),
        SAVE_MS,
        'the question',
      );
      // Named as the board is named now.
      const title = 'Plans';
      assert.ok(
        line.includes(
          `“${title}” changed outside Vantrel, so the last change made before this page reloaded was refused and nothing was overwritten.`,
        ),
        line,
      );
      assert.equal(await page.evaluate(() => globalThis.vantrel.store.doc.nodes.n1.text), 'theirs');
      assert.equal(firstText(host.home, name), 'theirs');
      // What the export writer is handed when the notice's button is pressed.
      await page.evaluate(async () => {
        const core = await import('/src/export/core.js');
        core.setExportWriter(async (blob, fileName) => {
          globalThis.written = { fileName, text: await blob.text() };
          return { name: fileName, bytes: blob.size, via: 'saved' };
        });
      });
      fs.mkdirSync(path.join(ROOT, 'test-artifacts'), { recursive: true });
      await page.screenshot({ path: path.join(ROOT, 'test-artifacts', 'refused-handover-notice.png') });
      await page.click('.modal-back button:has-text("Save a copy…")');
      const copy = await waitFor(() => page.evaluate(() => globalThis.written), SAVE_MS, 'the copy');
      assert.equal(copy.fileName, `${title}.vantrel.json`);
      const saved = JSON.parse(copy.text);
      assert.equal(saved.nodes.n1.text, 'mine', 'the refused edit is in the copy');
      await waitFor(async () => (await host.state()).leavingHeld === 0, 20000, 'the late save arrived');
      assert.equal(firstText(host.home, name), 'theirs', 'the late save changed nothing');
    } finally {
      await leave(page);
      await host.stop();
    }
  });

  test('a board file whose name and identity disagree is saved back into that file, and the state file names it', async () => {
    const host = await startHost();
    const file = `${hex32()}.vantrel.json`;
    const inside = hex32();
    const own = `${inside}.vantrel.json`;
    fs.mkdirSync(host.home, { recursive: true });
    // A copy renamed by hand, and the board it was copied from under its own name.
    writeBoardFile(host.home, file, boardCalled(inside, 'Aaa copy', 'the copy'));
    writeBoardFile(host.home, own, boardCalled(inside, 'Zzz original', 'the original'));
    const original = readText(host.home, own);
    const { page } = await booted(host);
    try {
      assert.deepEqual(
        await page.evaluate(() => [
          globalThis.vantrel.store.doc.identity.id,
          globalThis.vantrel.store.doc.nodes.n1.text,
        ]),
        [inside, 'the copy'],
      );
      await listen(page);
      for (const text of ['copy edited once', 'copy edited twice']) {
        await edit(page, text);
        await waitFor(() => firstText(host.home, file) === text, SAVE_MS, `"${text}" in the copy's file`);
      }
      assert.deepEqual((await heard(page)).failed, []);
      assert.equal(readText(host.home, own), original, 'the original is untouched');
      assert.deepEqual(boardFiles(host.home), [file, own].sort(), 'no third board file');
      await page.evaluate(async () => (await import('/src/storage/index.js')).door().substrate.flush());
      const state = readDoc(host.home, 'vantrel-state.json');
      assert.equal(state.activeIdentity, inside);
      assert.equal(state.activeKey, file);
      assert.deepEqual(
        state.recents.filter((r) => r.identity === inside).map((r) => r.key),
        [file],
      );
      const sessions = await page.evaluate(
        async ([id, fileId]) => {
          const p = await import('/src/storage/projects.js');
          return [
            p.sessionFor(id)?.key ?? null,
            p.checkAtActivation(globalThis.vantrel.store.doc).state,
            p.deleteProject(fileId).reason,
          ];
        },
        [inside, file.slice(0, 32)],
      );
      assert.deepEqual(
        sessions,
        [file, 'unchanged', 'attached'],
        'keyed by the identity inside, at the file it came from',
      );

      // The next start opens the same file through the recent list and saves into it again.
      await page.reload();
      await storeReady(page);
      assert.equal(await page.evaluate(() => globalThis.vantrel.store.doc.nodes.n1.text), 'copy edited twice');
      await edit(page, 'after the next start');
      await waitFor(
        () => firstText(host.home, file) === 'after the next start',
        SAVE_MS,
        'the save after the next start',
      );
      assert.equal(readText(host.home, own), original);
    } finally {
      await leave(page);
      await host.stop();
    }
  });

  test('a rename committed through the store stays through later saves and the next start', async () => {
    const { host, page, name } = await booted();
    try {
      await page.evaluate(() =>
        globalThis.vantrel.store.mutate('rename board', (d) => {
          d.settings.name = 'Renamed plan';
        }),
      );
      await waitFor(() => readDoc(host.home, name)?.settings?.name === 'Renamed plan', SAVE_MS, 'the new name on disk');
      await edit(page, 'an edit after the rename');
      await waitFor(() => firstText(host.home, name) === 'an edit after the rename', SAVE_MS, 'the edit');
      assert.equal(readDoc(host.home, name).settings.name, 'Renamed plan');
      assert.equal(await page.evaluate(() => globalThis.vantrel.store.doc.settings.name), 'Renamed plan');
      await page.reload();
      await storeReady(page);
      await edit(page, 'after the next start');
      await waitFor(
        () => firstText(host.home, name) === 'after the next start',
        SAVE_MS,
        'the edit after the next start',
      );
      assert.equal(readDoc(host.home, name).settings.name, 'Renamed plan');
    } finally {
      await leave(page);
      await host.stop();
    }
  });

  describe('a board changed on disk since the page last read or wrote it is not overwritten', () => {
    // Each case changes the file behind the page's back: [what, change (home, name, id) → the
    // bytes expected on disk afterwards, sentence].
    const cases = [
      [
        'rewritten by another program',
        (home, name, id) => {
          writeBoardFile(home, name, boardCalled(id, 'Theirs', 'written elsewhere'));
          return readText(home, name);
        },
        CHANGED,
      ],
      [
        'replaced by another board',
        (home, name) => {
          const other = path.join(home, 'other.tmp');
          writeBoardFile(home, 'other.tmp', boardCalled(hex32(), 'Other', 'another board'));
          fs.renameSync(other, path.join(home, name));
          return readText(home, name);
        },
        IDENTITY_CHANGED,
      ],
    ];
    for (const [what, change, sentence] of cases) {
      test(what, async () => {
        const { host, page, name, id } = await booted();
        try {
          await edit(page, 'mine, saved');
          await waitFor(() => firstText(host.home, name) === 'mine, saved', SAVE_MS, 'the first save');
          await listen(page);
          const theirs = change(host.home, name, id);
          await edit(page, 'mine, unsaved');
          const told = await waitFor(async () => (await heard(page)).failed[0], SAVE_MS, 'the refusal');
          assert.equal(told, sentence);
          await edit(page, 'mine, still unsaved');
          await sleep(900);
          assert.equal(readText(host.home, name), theirs, 'nothing on disk changed');
          assert.deepEqual(
            names(host.home).filter((n) => n.includes('.vantrel-')),
            [],
            'no copies left beside it',
          );
          assert.equal(
            await page.evaluate(() => globalThis.vantrel.store.doc.nodes.n1.text),
            'mine, still unsaved',
            'the page keeps the edits',
          );
          assert.deepEqual((await heard(page)).failed, [sentence], 'said once');
        } finally {
          await leave(page);
          await host.stop();
        }
      });
    }

    test('deleted while open: written again as a new file', async () => {
      const { host, page, name } = await booted();
      try {
        await edit(page, 'mine, saved');
        await waitFor(() => firstText(host.home, name) === 'mine, saved', SAVE_MS, 'the first save');
        fs.rmSync(path.join(host.home, name));
        await edit(page, 'written again');
        await waitFor(() => firstText(host.home, name) === 'written again', SAVE_MS, 'the board written again');
      } finally {
        await leave(page);
        await host.stop();
      }
    });

    test('two pages on one board: the page that read earlier cannot overwrite the other page’s save, and says so', async () => {
      const { host, page: first, name } = await booted();
      const second = await browser.newPage();
      try {
        await openBoard(second, host.url);
        assert.equal(
          await second.evaluate(() => globalThis.vantrel.store.doc.identity.id),
          name.slice(0, 32),
          'both pages on one board',
        );
        await listen(first);
        await listen(second);
        await edit(second, 'from the second page');
        await waitFor(() => firstText(host.home, name) === 'from the second page', SAVE_MS, 'the second page’s save');
        const saved = readText(host.home, name);
        await edit(first, 'from the first page');
        const told = await waitFor(async () => (await heard(first)).failed[0], SAVE_MS, 'the first page’s refusal');
        assert.equal(told, CHANGED);
        await edit(first, 'from the first page again');
        await sleep(900);
        assert.equal(readText(host.home, name), saved, 'the second page’s save stands');
        assert.deepEqual((await heard(first)).disagreements.slice(0, 1), ['changed']);
        assert.deepEqual((await heard(second)).failed, []);
      } finally {
        await second.close();
        await leave(first);
        await host.stop();
      }
    });
  });

  test('15 commits 200 ms apart: saves land during the burst', async () => {
    const { host, page, name } = await booted();
    try {
      const seen = new Set();
      for (let i = 1; i <= 15; i++) {
        await edit(page, `burst ${i}`);
        seen.add(firstText(host.home, name));
        await sleep(200);
      }
      const during = [...seen].filter((t) => typeof t === 'string' && t.startsWith('burst '));
      assert.ok(during.length >= 1, `saves seen during the burst: ${JSON.stringify(during)}`);
      await waitFor(() => firstText(host.home, name) === 'burst 15', SAVE_MS, 'the last commit');
    } finally {
      await leave(page);
      await host.stop();
    }
  });

  test('working copies of a write killed mid-way are gone at the next start; recovery still restores the board', async () => {
    const host = await startHost();
    const id = hex32();
    const name = `${id}.vantrel.json`;
    const gone = spawnSync('true').pid; // a process that has ended
    fs.mkdirSync(host.home, { recursive: true });
    // A write killed after it set the previous copy aside: the rollback copy alone, beside the
    // working copy it never put in place. Both are minutes old, not hours.
    writeBoardFile(host.home, `${name}.vantrel-rollback`, boardCalled(id, 'Crashed', 'the last good copy'));
    fs.writeFileSync(path.join(host.home, `${name}.vantrel-tmp-${gone}-7`), '{"half": ');
    const { page } = await booted(host);
    try {
      assert.equal(await page.evaluate(() => globalThis.vantrel.store.doc.nodes.n1.text), 'the last good copy');
      assert.deepEqual(
        names(host.home).filter((n) => n.includes('.vantrel-')),
        [],
      );
      assert.equal(firstText(host.home, name), 'the last good copy');
    } finally {
      await leave(page);
      await host.stop();
    }
  });

  test('a board named with 300 characters exports under a name cut before its extension', async () => {
    const { host, page } = await booted();
    try {
      const got = await page.evaluate(async () => {
        const core = await import('/src/export/core.js');
        const projects = await import('/src/storage/projects.js');
        const named = [];
        core.setExportWriter((blob, fileName) => {
          named.push(fileName);
          return { name: fileName, bytes: blob.size, via: 'saved' };
        });
        try {
          await projects.exportDoc(globalThis.vantrel.store.doc, 'n'.repeat(300));
          await core.writeExport({ name: core.exportFilename('m'.repeat(300), 'md'), text: '# x' });
          return named;
        } finally {
          core.setExportWriter(null);
        }
      });
      assert.deepEqual(got, [`${'n'.repeat(120)}.vantrel.json`, `${'m'.repeat(120)}.md`]);
    } finally {
      await leave(page);
      await host.stop();
    }
  });
});
