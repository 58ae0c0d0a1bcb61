// The page's media modules in Chromium through the page test host, on the real native media
// commands: storing, reading back and showing stored files, the refusals in the page's words,
// IndexedDB when the native store is off, attachments moved out of a board at open, and the
// attachments zip.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { openBoard } from './lib/picker.js';
import { waitFor, HOME_NAME, ROOT } from './lib/page_host.js';

const ROOT_ARTIFACTS = path.join(ROOT, 'test-artifacts');

import { pngOf } from './lib/media_files.js';
import { openHostAndBrowser } from './lib/host_browser.js';

const PNG = pngOf(2, 3);
const SVG = Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>');
const refOf = (bytes) => `sha256:${crypto.createHash('sha256').update(bytes).digest('hex')}`;

async function openKit(browser, url) {
  const page = await browser.newPage();
  await page.goto(url);
  await waitFor(() => page.evaluate(() => window.kitReady === true), 10000, 'the media kit');
  return page;
}

// Boots the app page once so it saves its board, leaves it, and answers the board file and its
// contents, for the test to change before the page opens it again.
async function savedBoard(page, host) {
  await openBoard(page, host.url);
  const id = await page.evaluate(() => globalThis.vantrel.store.doc.identity.id);
  const file = path.join(host.home, `${id}.vantrel.json`);
  await waitFor(() => fs.existsSync(file), 5000, 'the board file');
  await page.goto('about:blank');
  return { file, board: JSON.parse(fs.readFileSync(file, 'utf8')) };
}

describe('page media on the native store', () => {
  let run, browser, host, page, dir;
  before(async () => {
    run = await openHostAndBrowser({ page: 'media' });
    ({ browser, host, dir } = run);
    page = await openKit(browser, host.url);
  });
  after(async () => {
    await run?.close();
  });

  test('a picture is stored natively, reads back, and shows through an object address', async () => {
    const out = await page.evaluate(async (bytes) => {
      const { mediaStore, hydrate } = window.kit;
      const receipt = await mediaStore.putBytes(new Uint8Array(bytes), '');
      const back = await mediaStore.getAsset(receipt.ref);
      const url = await hydrate.hydrate(receipt.ref);
      const img = new Image();
      img.src = url;
      await img.decode();
      const shown = [img.naturalWidth, img.naturalHeight];
      return {
        receipt,
        backend: mediaStore.storeBackend(),
        back: Array.from(back.bytes),
        url,
        shown,
        removed: await mediaStore.removeAsset(receipt.ref),
      };
    }, Array.from(PNG));
    assert.equal(out.backend, 'native');
    assert.deepEqual(out.receipt, {
      ok: true,
      ref: refOf(PNG),
      kind: 'image',
      mime: 'image/png',
      byteLength: PNG.length,
      warning: '',
    });
    assert.deepEqual(Buffer.from(out.back), PNG);
    assert.match(out.url, /^blob:/);
    assert.deepEqual(out.shown, [2, 3]);
    assert.equal(out.removed, false);
  });

  test('the native store refuses with its own sentence; the page refuses first with its own', async () => {
    const out = await page.evaluate(async (svg) => {
      const { mediaStore } = window.kit;
      return [await mediaStore.putBytes(new Uint8Array(svg)), await mediaStore.putAttachmentBytes(new Uint8Array(svg))];
    }, Array.from(SVG));
    assert.match(out[0].reason, /^Vantrel cannot show an SVG on a card/);
    assert.equal(out[1].ok, false);
    assert.doesNotMatch(out[1].reason, /^Vantrel cannot show an SVG/);
    assert.match(out[1].reason, /^[A-Z].*\.$/);
  });

  test('files the two sniffers read differently are stored, not refused', async () => {
    const icon = Buffer.concat([Buffer.from([0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0]), Buffer.alloc(64, 3)]);
    const out = await page.evaluate(
      async (bytes) => window.kit.mediaStore.putAttachmentBytes(new Uint8Array(bytes), ''),
      Array.from(icon),
    );
    assert.equal(out.ok, true, out.reason);
    assert.equal(out.ref, refOf(icon));
  });

  test('two attachments named a.txt go into the zip as a.txt and a (2).txt', async () => {
    const bytes = await page.evaluate(async () => {
      const { pane, zip } = window.kit;
      const taken = new Set();
      const entries = ['a.txt', 'a.txt'].map((n, i) => {
        const name = pane.zipEntryName(n, taken);
        taken.add(name);
        return { name, bytes: new TextEncoder().encode(`file ${i}`) };
      });
      return Array.from(zip.zipStore(entries));
    });
    const file = path.join(dir, 'attachments.zip');
    fs.writeFileSync(file, Buffer.from(bytes));
    assert.deepEqual(execFileSync('bsdtar', ['-tf', file], { encoding: 'utf8' }).trim().split('\n'), [
      'a.txt',
      'a (2).txt',
    ]);
    assert.equal(execFileSync('bsdtar', ['-xOf', file, 'a (2).txt'], { encoding: 'utf8' }), 'file 1');
  });
});

describe('page media with the native store off', () => {
  let run, browser, host, page, base;
  before(async () => {
    base = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-media-off-'));
    // A file where the media folder should be: the native store cannot open.
    fs.mkdirSync(path.join(base, HOME_NAME));
    fs.writeFileSync(path.join(base, HOME_NAME, 'media-v1'), 'not a folder');
    run = await openHostAndBrowser({ page: 'media', args: ['--data-dir', base] });
    ({ browser, host } = run);
    page = await openKit(browser, host.url);
  });
  after(async () => {
    await run?.close();
    fs.rmSync(base, { recursive: true, force: true });
  });

  test('a PNG goes to IndexedDB under its SHA-256 and survives a reload', async () => {
    const out = await page.evaluate(async (bytes) => {
      const { mediaStore } = window.kit;
      const receipt = await mediaStore.putBytes(new Uint8Array(bytes), 'image/png');
      return {
        receipt,
        backend: mediaStore.storeBackend(),
        degraded: mediaStore.storeIsDegraded(),
        why: mediaStore.nativeStoreReason(),
      };
    }, Array.from(PNG));
    assert.equal(out.backend, 'indexeddb');
    assert.equal(out.degraded, false);
    assert.equal(out.receipt.ref, refOf(PNG));
    assert.notEqual(out.why, '');
    await page.reload();
    await waitFor(() => page.evaluate(() => window.kitReady === true), 10000, 'the kit again');
    const back = await page.evaluate(
      async (ref) => Array.from((await window.kit.mediaStore.getAsset(ref)).bytes),
      refOf(PNG),
    );
    assert.deepEqual(Buffer.from(back), PNG);
  });

  test('adding a 70 MB picture or an SVG is refused with a notice, and no card is made', async () => {
    const out = await page.evaluate(async () => {
      const { media, model, boardStore } = window.kit;
      const store = boardStore.createStore(model.makeDoc('b'), {});
      const notices = [];
      store.on('notice', (n) => notices.push(n));
      const big = new File([new Uint8Array(73400320)], 'big.png', { type: 'image/png' });
      const svg = new File(['<svg/>'], 'logo.svg', { type: '' });
      const ids = [await media.addMediaNode(store, { file: big }), await media.addMediaNode(store, { file: svg })];
      return { ids, notices, cards: Object.keys(store.doc.nodes).length };
    });
    assert.deepEqual(out.ids, [null, null]);
    assert.equal(out.cards, 1);
    assert.deepEqual(out.notices[0], {
      text: 'Cannot add "big.png": it is 70.0 MB and the limit for image is 64.0 MB.',
      kind: 'bad',
    });
    assert.match(
      out.notices[1].text,
      /^Cannot add "logo\.svg": Vantrel cannot show an SVG on a card — an SVG can carry script, so it is never opened as a picture\. Export it as a PNG and add that\.$/,
    );
  });
});

describe('attachments inside a board move into the store when it opens', () => {
  let run, browser, host, page;
  before(async () => {
    run = await openHostAndBrowser();
    ({ browser, host } = run);
    page = await browser.newPage();
  });
  after(() => run?.close());

  test('a data: PNG row is stored and the board saved; broken Base64 stays with its reason', async () => {
    const { file, board } = await savedBoard(page, host);
    board.nodes.n1.attach = [
      { name: 'shot', href: `data:image/png;base64,${PNG.toString('base64')}`, kind: 'file', size: 0 },
      { name: 'broken', href: 'data:image/png;base64,***', kind: 'file', size: 0 },
    ];
    fs.writeFileSync(file, `${JSON.stringify(board, null, 2)}\n`);
    page.consoleLines.length = 0;
    await openBoard(page, host.url);
    const rows = await page.evaluate(() => globalThis.vantrel.store.doc.nodes.n1.attach);
    assert.deepEqual(rows[0], {
      name: 'shot',
      href: '',
      kind: 'file',
      size: PNG.length,
      ref: refOf(PNG),
      mime: 'image/png',
    });
    assert.match(rows[1].href, /^data:/);
    const saved = await waitFor(
      () => {
        const onDisk = JSON.parse(fs.readFileSync(file, 'utf8')).nodes.n1.attach;
        return onDisk[0].href === '' && onDisk;
      },
      5000,
      'the saved board',
    );
    assert.equal(saved[0].ref, refOf(PNG));
    assert.ok(
      page.consoleLines.some((l) =>
        l.includes('Vantrel: "broken" could not be decoded, so it was left inside the board.'),
      ),
      page.consoleLines.join('\n'),
    );
    assert.ok(
      page.consoleLines.some((l) =>
        /Vantrel moved 1 attachment\(s\) into the media store, taking \d+ characters out of this board\./.test(l),
      ),
    );
  });

  test("the Settings panel shows the board's attachments on its Attachments page", async () => {
    const out = await page.evaluate(async () => {
      const { store } = globalThis.vantrel;
      store.emit('settings-open', { section: 'attachments' });
      const pageEl = () => document.querySelector('[data-settings-page="attachments"]');
      for (
        let i = 0;
        i < 100 && !/This app holds/.test(pageEl()?.querySelector('.attach-summary')?.textContent ?? '');
        i++
      )
        await new Promise((r) => setTimeout(r, 50));
      const el = pageEl();
      return {
        visible: Boolean(el) && !el.hidden,
        names: [...el.querySelectorAll('.attach-name')].map((n) => n.textContent),
        summary: el.querySelector('.attach-summary').textContent,
        button: el.querySelector('.attach-export').textContent,
      };
    });
    assert.equal(out.visible, true);
    assert.deepEqual(out.names, ['broken', 'shot']);
    assert.match(out.summary, /^2 attachments on this board\. This app holds 2 of them/);
    assert.equal(out.button, 'Export all 2 attachments');
  });

  test('on the drawn board: a picture dropped on a card becomes its child and shows inside the card', async () => {
    const out = await page.evaluate(
      async (bytes) => {
        const { store } = globalThis.vantrel;
        store.emit('settings-close');
        const root = store.doc.roots[0];
        const card = document.querySelector(`.node[data-id="${root}"]`);
        const r = card.getBoundingClientRect();
        const dt = new DataTransfer();
        dt.items.add(new File([new Uint8Array(bytes)], 'dropped.png', { type: 'image/png' }));
        const before = new Set(Object.keys(store.doc.nodes));
        card.dispatchEvent(
          new DragEvent('drop', {
            dataTransfer: dt,
            clientX: r.left + r.width / 2,
            clientY: r.top + r.height / 2,
            bubbles: true,
            cancelable: true,
          }),
        );
        let id = null;
        for (let i = 0; i < 100 && !id; i++) {
          await new Promise((res) => setTimeout(res, 50));
          id = Object.keys(store.doc.nodes).find((k) => !before.has(k)) ?? null;
        }
        let img = null;
        for (let i = 0; i < 100 && !(img && img.naturalWidth > 0); i++) {
          await new Promise((res) => setTimeout(res, 50));
          img = document.querySelector(`.node[data-id="${id}"] .media-picture img`);
        }
        const el = document.querySelector(`.node[data-id="${id}"]`);
        return {
          parent: store.doc.nodes[id]?.parentId,
          root,
          type: store.doc.nodes[id]?.type,
          width: img?.naturalWidth ?? 0,
          classes: el ? [...el.classList].filter((c) => c.startsWith('has-') || c.startsWith('media-')) : [],
        };
      },
      Array.from(pngOf(64, 32)),
    );
    assert.equal(out.parent, out.root);
    assert.equal(out.type, 'image');
    assert.equal(out.width, 64);
    assert.deepEqual(out.classes.sort(), ['has-media', 'has-source', 'media-floats', 'media-no-chassis']);
    await page.screenshot({ path: path.join(ROOT_ARTIFACTS, 'media-on-board.png') });
  });
});

describe('Export all on the desktop streams stored files through the native archive writer', () => {
  let run, browser, host, page, dir;
  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-attach-zip-'));
    fs.writeFileSync(path.join(dir, 'dialogs.json'), JSON.stringify([path.join(dir, 'out.zip')]));
    run = await openHostAndBrowser({ env: { VANTREL_TEST_DIALOGS: path.join(dir, 'dialogs.json') } });
    ({ browser, host } = run);
    page = await browser.newPage();
  });
  after(async () => {
    await run?.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test('two stored files named a.txt and a clip above the 96 MB page cap go into one zip', async () => {
    // A clip of 101,000,004 bytes: more than one page export may hold (96 MiB), stored from its path.
    const clip = path.join(dir, 'clip.webm');
    fs.writeFileSync(clip, Buffer.concat([Buffer.from([0x1a, 0x45, 0xdf, 0xa3]), Buffer.alloc(101000000)]));
    const pictures = [pngOf(2, 3), pngOf(3, 2)];
    const refs = [];
    for (const [i, bytes] of [...pictures, null].entries()) {
      const from = bytes ? path.join(dir, `p${i}.png`) : clip;
      if (bytes) fs.writeFileSync(from, bytes);
      const stored = await host.call('media_store_path', { path: from });
      assert.equal(stored.ok, true, JSON.stringify(stored));
      refs.push(stored.value.assetRef);
    }
    const { file, board } = await savedBoard(page, host);
    board.nodes.n1.attach = pictures.map((bytes, i) => ({
      name: 'a.txt',
      href: '',
      kind: 'file',
      size: bytes.length,
      ref: refs[i],
      mime: 'image/png',
    }));
    board.nodes.n1.payload = { ...(board.nodes.n1.payload ?? {}) };
    const clipCard = {
      ...board.nodes.n1,
      id: 'clip1',
      type: 'video',
      text: 'clip',
      parentId: 'n1',
      kids: [],
      attach: [],
    };
    clipCard.payload = { assetRef: refs[2], mime: 'video/webm', name: 'clip.webm', bytes: 101000004 };
    board.nodes.clip1 = clipCard;
    board.nodes.n1.kids = [...(board.nodes.n1.kids ?? []), 'clip1'];
    fs.writeFileSync(file, `${JSON.stringify(board, null, 2)}\n`);
    await openBoard(page, host.url);
    await waitFor(
      () => page.evaluate(() => Boolean(globalThis.vantrel?.store?.doc?.nodes?.clip1)),
      10000,
      'the board with the clip',
    );
    await page.evaluate(() => {
      globalThis.seenNotices = [];
      globalThis.vantrel.store.on('notice', (n) => globalThis.seenNotices.push(n));
      globalThis.vantrel.store.emit('settings-open', { section: 'attachments' });
    });
    const button = '[data-settings-page="attachments"] .attach-export';
    await waitFor(
      () =>
        page.evaluate(
          (b) =>
            document.querySelector(b)?.textContent === 'Export all 3 attachments' &&
            !document.querySelector(b).disabled,
          button,
        ),
      10000,
      'the export button',
    );
    await page.click(button);
    const notice = await waitFor(
      () => page.evaluate(() => globalThis.seenNotices.find((n) => /written|MB/.test(n.text))),
      30000,
      'the export notice',
    );
    assert.deepEqual(notice, { text: '3 attachments written.', kind: 'ok' });
    const zip = path.join(dir, 'out.zip');
    assert.deepEqual(
      execFileSync('bsdtar', ['-tf', zip], { encoding: 'utf8' }).trim().split('\n').sort(),
      ['a (2).txt', 'a.txt', 'clip.webm'].sort(),
    );
    const inZip = (name) => execFileSync('bsdtar', ['-xOf', zip, name], { maxBuffer: 128 * 1024 * 1024 });
    assert.ok(inZip('a.txt').equals(pictures[0]) || inZip('a.txt').equals(pictures[1]));
    assert.ok(!inZip('a.txt').equals(inZip('a (2).txt')));
    assert.equal(inZip('clip.webm').length, 101000004);
    execFileSync('unzip', ['-tq', zip]);

    // One row carried inside the board (one that cannot be decoded, so it is never moved into
    // the store): the page must build the zip itself, so its cap holds before anything is gathered.
    await page.evaluate(() => {
      globalThis.seenNotices.length = 0;
      globalThis.vantrel.store.mutate('attach', (d) => {
        d.nodes.n1.attach.push({ name: 'note.txt', href: 'data:text/plain;base64,***', kind: 'file', size: 2 });
      });
    });
    await waitFor(
      () =>
        page.evaluate(
          (b) =>
            document.querySelector(b)?.textContent === 'Export all 4 attachments' &&
            !document.querySelector(b).disabled,
          button,
        ),
      10000,
      'the export button',
    );
    await page.click(button);
    const capped = await waitFor(() => page.evaluate(() => globalThis.seenNotices[0]), 10000, 'the cap notice');
    assert.deepEqual(capped, {
      text: 'Those 4 attachments come to 96.3 MB and one export is capped at 96 MB. Search for the ones you want and export those, or use Save as on the large ones.',
      kind: 'bad',
    });
  });
});
