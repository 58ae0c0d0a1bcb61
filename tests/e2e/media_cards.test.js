// Media card interiors in Chromium through the page test host, on the real native media store:
// a stored picture shows and keeps its interior until its source changes, marks are drawn in
// the markup editor one fenced write per gesture, the PDF interior turns pages and rotates, and
// the Settings attachments pane lists what the board holds.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { waitFor } from './lib/page_host.js';
import { execFileSync } from 'node:child_process';
import { pngOf } from './lib/media_files.js';
import { plainPdf, picturePdf } from '../page/lib/pdf_fixtures.js';
import { openHostAndBrowser } from './lib/host_browser.js';
import { ARTIFACTS } from './lib/common.js';

describe('media cards in Chromium', () => {
  let run, browser, host, page, dir;
  before(async () => {
    run = await openHostAndBrowser({ page: 'media-cards' });
    ({ browser, host, dir } = run);
    page = await browser.newPage();
    await page.setViewportSize({ width: 1100, height: 800 });
    await page.goto(host.url);
    await waitFor(() => page.evaluate(() => window.kitReady === true), 10000, 'the media kit');
  });
  after(async () => {
    await run?.close();
  });

  // Adds a card from file bytes the way a drop does, and draws it.
  const addCard = (bytes, name, type) =>
    page.evaluate(
      async ([b, n, t]) => {
        const { media, store, draw } = window.kit;
        const id = await media.addMediaNode(store, { file: new File([new Uint8Array(b)], n, { type: t }) });
        if (id) draw(id);
        return id;
      },
      [Array.from(bytes), name, type],
    );

  test('a stored picture shows; its interior is rebuilt only when its source changes', async () => {
    const id = await addCard(pngOf(40, 20), 'wide.png', 'image/png');
    assert.ok(id);
    await waitFor(
      () =>
        page.evaluate(
          (i) => document.querySelector(`.node[data-id="${i}"] .media-picture img`)?.naturalWidth === 40,
          id,
        ),
      5000,
      'the picture',
    );
    const same = await page.evaluate((i) => {
      const { store, draw } = window.kit;
      const before = document.querySelector(`.node[data-id="${i}"] .media-image`);
      store.mutate('alt', (d) => (d.nodes[i].payload.alt = 'other words'));
      draw(i);
      const kept = document.querySelector(`.node[data-id="${i}"] .media-image`) === before;
      const card = document.querySelector(`.node[data-id="${i}"]`);
      return {
        kept,
        classes: ['has-media', 'has-source', 'media-no-chassis', 'media-floats'].map((c) => card.classList.contains(c)),
        payload: store.doc.nodes[i].payload,
      };
    }, id);
    assert.equal(same.kept, true);
    assert.deepEqual(same.classes, [true, true, true, true]);
    assert.deepEqual([same.payload.w, same.payload.h], [40, 20]);
    const swapped = await page.evaluate(
      async ([i, b]) => {
        const { store, draw, mediaStore } = window.kit;
        const before = document.querySelector(`.node[data-id="${i}"] .media-image`);
        const r = await mediaStore.putBytes(new Uint8Array(b), 'image/png');
        store.mutate('swap', (d) => (d.nodes[i].payload.assetRef = r.ref));
        draw(i);
        return document.querySelector(`.node[data-id="${i}"] .media-image`) !== before;
      },
      [id, Array.from(pngOf(30, 30))],
    );
    assert.equal(swapped, true);
    await page.screenshot({ path: path.join(ARTIFACTS, 'media-picture-card.png') });
  });

  test('marks: one write per gesture, the 41st refused, a stale gesture refused, undo takes one back', async () => {
    const id = await addCard(
      pngOf(200, 100, (x, y) => [x, y * 2, 90]),
      'markme.png',
      'image/png',
    );
    await waitFor(
      () =>
        page.evaluate(
          (i) => document.querySelector(`.node[data-id="${i}"] .media-picture img`)?.naturalWidth === 200,
          id,
        ),
      5000,
      'the picture',
    );
    await page.evaluate((i) => document.querySelector(`.node[data-id="${i}"] .mk-launcher`).click(), id);
    await waitFor(
      () => page.evaluate(() => Boolean(document.querySelector('[role="dialog"][aria-label="Picture markup editor"]'))),
      3000,
      'the editor',
    );
    await page.click('button[aria-label="Numbered marker"]');
    const surface = page.locator('.mk-editor svg.node-markup');
    const box = await surface.boundingBox();
    const drag = async (fx, fy, tx, ty) => {
      await page.mouse.move(box.x + box.width * fx, box.y + box.height * fy);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width * ((fx + tx) / 2), box.y + box.height * ((fy + ty) / 2));
      await page.mouse.move(box.x + box.width * tx, box.y + box.height * ty);
      await page.mouse.up();
    };
    const marks = () => page.evaluate((i) => window.kit.store.doc.nodes[i].payload.markup.length, id);
    await drag(0.1, 0.1, 0.2, 0.3);
    assert.equal(await marks(), 1);
    const labels = await page.evaluate(() => window.kit.store.log?.entries?.().map?.((e) => e.label) ?? null);
    // Fill to 40 with the writer itself, then a gesture is refused before anything is drawn.
    await page.evaluate((i) => {
      const { markupHost, store } = window.kit;
      const fence = markupHost.readMarkupFence(store, i);
      const more = Array.from({ length: 39 }, (_, k) => ({
        type: 'rectangle',
        x: (k % 10) / 12,
        y: Math.floor(k / 10) / 5,
        w: 0.05,
        h: 0.05,
      }));
      markupHost.applyMarkupWrite(store, { ...fence, sourceMutation: false, objects: [...fence.objects, ...more] });
    }, id);
    assert.equal(await marks(), 40);
    await drag(0.5, 0.5, 0.6, 0.7);
    assert.equal(await marks(), 40);
    let notices = await page.evaluate(() => window.kit.notices.map((n) => n.text));
    assert.equal(notices.at(-1), 'This picture already carries 40 marks. Erase one before adding another.');
    // A gesture whose board moved on before it was released is refused and leaves no mark.
    await page.click('button[aria-label="Erase a mark"]');
    await page.keyboard.press('Control+z');
    assert.equal(await marks(), 1);
    await page.click('button[aria-label="Select, move and resize a mark"]');
    await page.click('button[aria-label="Numbered marker"]');
    await page.mouse.move(box.x + box.width * 0.6, box.y + box.height * 0.6);
    await page.mouse.down();
    await page.evaluate(() => window.kit.store.mutate('elsewhere', (d) => (d.nodes.n1.text = 'moved on')));
    await page.mouse.move(box.x + box.width * 0.7, box.y + box.height * 0.8);
    await page.mouse.up();
    notices = await page.evaluate(() => window.kit.notices.map((n) => n.text));
    assert.equal(notices.at(-1), 'The board changed while the markup editor was open.');
    assert.equal(await marks(), 1);
    await drag(0.6, 0.6, 0.7, 0.8);
    assert.equal(await marks(), 2);
    await page.screenshot({ path: path.join(ARTIFACTS, 'media-markup-editor.png') });
    await page.keyboard.press('Control+z');
    assert.equal(await marks(), 1);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.querySelector('.mk-editor')), null);
    assert.equal(labels === null || Array.isArray(labels), true);
  });

  test('the PDF interior turns to page 2 and four quarter turns bring the rotation back to 0', async () => {
    const id = await addCard(
      plainPdf({
        pages: [
          [612, 792],
          [612, 792],
          [792, 612],
        ],
      }),
      'three.pdf',
      'application/pdf',
    );
    assert.ok(id);
    const chip = () => page.evaluate((i) => document.querySelector(`.node[data-id="${i}"] .pdf-chip`).textContent, id);
    await waitFor(async () => (await chip()) === '1 / 3', 5000, 'the page count');
    await page.click(`.node[data-id="${id}"] button[aria-label="Next page"]`);
    assert.equal(await chip(), '2 / 3');
    // The page's own reader draws the page asked for into the card's canvas.
    const sheet = () =>
      page.evaluate((i) => {
        const c = document.querySelector(`.node[data-id="${i}"] canvas.pdf-page`);
        const stage = c.closest('.pdf-stage').getBoundingClientRect();
        return {
          page: c.dataset.page,
          turn: c.dataset.turn,
          label: c.getAttribute('aria-label'),
          wide: c.width > c.height,
          stageWide: stage.width > stage.height,
        };
      }, id);
    await waitFor(async () => (await sheet()).page === '2', 10000, 'page 2 drawn');
    assert.deepEqual(await sheet(), {
      page: '2',
      turn: '0',
      label: 'Page 2 of this PDF',
      wide: false,
      stageWide: false,
    });
    const turns = [];
    for (let k = 0; k < 4; k++) {
      await page.click(`.node[data-id="${id}"] button[aria-label="Rotate this PDF a quarter turn"]`);
      turns.push(await page.evaluate((i) => window.kit.store.doc.nodes[i].payload.rotate, id));
      // A quarter turn draws the page turned, and the card takes its shape.
      const want = String(turns.at(-1));
      await waitFor(async () => (await sheet()).turn === want, 10000, `the page drawn at ${want}`);
      const drawn = await sheet();
      assert.deepEqual(
        [drawn.wide, drawn.stageWide],
        [want === '90' || want === '270', want === '90' || want === '270'],
        `at ${want}`,
      );
    }
    assert.deepEqual(turns, [90, 180, 270, 0]);
    assert.equal(
      await page.evaluate(
        (i) => document.querySelector(`.node[data-id="${i}"] button[aria-label="Previous page"]`).disabled,
        id,
      ),
      false,
    );
  });

  test('a PDF whose picture is JPEG 2000 shows it: the reader decodes it without WebAssembly', async () => {
    const png = path.join(dir, 'band.png');
    const jp2 = path.join(dir, 'band.jp2');
    fs.writeFileSync(
      png,
      pngOf(64, 64, (x, y) => (y < 32 ? [0, 0, 0] : [255, 255, 255])),
    );
    execFileSync('convert', [png, jp2]);
    const id = await addCard(picturePdf(fs.readFileSync(jp2), 'JPXDecode', 64, 64), 'jpx.pdf', 'application/pdf');
    assert.ok(id);
    const dark = () =>
      page.evaluate((i) => {
        const c = document.querySelector(`.node[data-id="${i}"] canvas.pdf-page`);
        if (!c?.dataset.page) return null;
        const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let n = 0;
        for (let k = 0; k < px.length; k += 4) if (px[k] < 60) n += 1;
        return n / (px.length / 4);
      }, id);
    // The top half of the page is the picture's black half.
    const share = await waitFor(async () => ((await dark()) ?? 0) > 0.3 && (await dark()), 15000, 'the picture drawn');
    assert.ok(share < 0.7, `about half the page is dark (${share})`);
  });

  test('the Settings attachments pane lists the board files and settles which are held', async () => {
    const out = await page.evaluate(async () => {
      const { pane, store } = window.kit;
      store.mutate('attach', (d) => {
        d.nodes.n1.attach = [
          { name: 'link.pdf', href: 'https://example.com/link.pdf', kind: 'file', size: 0 },
          { name: 'gone.txt', href: '', kind: 'file', size: 9, ref: `sha256:${'e'.repeat(64)}`, mime: 'text/plain' },
        ];
      });
      const section = pane.buildAttachmentsSection({ store });
      document.body.append(section.el);
      const settled = () => !section.el.querySelector('.attach-summary').textContent.includes('Checking');
      for (let i = 0; i < 100 && !settled(); i++) await new Promise((r) => setTimeout(r, 50));
      const search = section.el.querySelector('input');
      const summaryAll = section.el.querySelector('.attach-summary').textContent;
      const exportLabel = section.el.querySelector('.attach-export').textContent;
      search.value = 'nothing-like-this';
      search.dispatchEvent(new Event('input'));
      const hint = section.el.querySelector('.attach-hint').textContent;
      section.destroy();
      return { summaryAll, exportLabel, hint };
    });
    assert.match(
      out.summaryAll,
      /^\d+ attachments on this board\. This app holds \d+ of them \(.+\), and 1 names a file that is not in this machine’s media store\. Export all writes/,
    );
    assert.match(out.exportLabel, /^Export all \d+ attachments$/);
    assert.equal(out.hint, 'Nothing matches "nothing-like-this".');
  });

  test('three files dropped outside any card go 46 px apart and are selected in turn; a paste into a text field is left alone', async () => {
    const out = await page.evaluate(
      async (bytes) => {
        const { inputMedia, store } = window.kit;
        const host = document.getElementById('board');
        host.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:300px';
        const selected = [];
        store.on('selection', (sel) => selected.push([...sel]));
        const detach = inputMedia.attachMediaDrops({
          store,
          renderer: { worldFromScreen: (p) => ({ x: p.x * 2, y: p.y * 2 }) },
          hostEl: host,
          selection: { activeId: null },
        });
        const dt = new DataTransfer();
        for (const n of ['a.png', 'b.png', 'c.png'])
          dt.items.add(new File([new Uint8Array(bytes)], n, { type: 'image/png' }));
        const before = new Set(Object.keys(store.doc.nodes));
        window.dispatchEvent(
          new DragEvent('drop', { dataTransfer: dt, clientX: 900, clientY: 700, bubbles: true, cancelable: true }),
        );
        for (let i = 0; i < 100 && Object.keys(store.doc.nodes).length < before.size + 3; i++)
          await new Promise((r) => setTimeout(r, 50));
        const made = Object.keys(store.doc.nodes).filter((id) => !before.has(id));
        const cards = made.map((id) => [store.doc.nodes[id].x, store.doc.nodes[id].y, store.doc.nodes[id].parentId]);
        const input = document.createElement('input');
        document.body.append(input);
        const count = Object.keys(store.doc.nodes).length;
        const paste = new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true });
        input.dispatchEvent(paste);
        await new Promise((r) => setTimeout(r, 300));
        detach();
        return {
          cards,
          selected: selected.slice(-3),
          made,
          pasteTaken: paste.defaultPrevented,
          after: Object.keys(store.doc.nodes).length - count,
        };
      },
      Array.from(pngOf(4, 4)),
    );
    assert.deepEqual(out.cards, [
      [400, 300, null],
      [446, 346, null],
      [492, 392, null],
    ]);
    assert.deepEqual(
      out.selected,
      out.made.map((id) => [id]),
    );
    assert.equal(out.pasteTaken, false);
    assert.equal(out.after, 0);
  });

  test('a picture card with marks is flattened into one PNG of its natural size', async () => {
    const out = await page.evaluate(
      async (bytes) => {
        const { mediaStore, store, model } = window.kit;
        const raster = await import('/src/export/raster.js');
        const core = await import('/src/export/core.js');
        const { pictureExportMedia } = await import('/src/media/media-picture-export.js');
        const r = await mediaStore.putBytes(new Uint8Array(bytes), 'image/png');
        let id;
        store.mutate('add image', (d) => {
          id = model.makeNode(d, { type: 'image', text: 'Flat', payload: { assetRef: r.ref, w: 60, h: 40 } }).id;
        });
        store.mutate(
          'mark',
          (d) =>
            (d.nodes[id].payload.markup = [
              { type: 'rectangle', x: 0, y: 0, w: 0.5, h: 0.5, size: 0.05, color: 'ink' },
            ]),
        );
        let written = null;
        core.setExportWriter(async (blob, name) => ((written = { name, blob }), { name, via: 'saved' }));
        await raster.exportImagePNG(store, id, pictureExportMedia());
        core.setExportWriter(null);
        const img = new Image();
        img.src = URL.createObjectURL(written.blob);
        await img.decode();
        const c = document.createElement('canvas');
        c.width = 60;
        c.height = 40;
        const ctx = c.getContext('2d');
        ctx.drawImage(img, 0, 0);
        return {
          name: written.name,
          w: img.naturalWidth,
          h: img.naturalHeight,
          edge: Array.from(ctx.getImageData(0, 10, 1, 1).data),
          plain: Array.from(ctx.getImageData(50, 35, 1, 1).data),
        };
      },
      Array.from(pngOf(60, 40, () => [0, 0, 255])),
    );
    assert.equal(out.name, 'Flat.png');
    assert.deepEqual([out.w, out.h], [60, 40]);
    assert.deepEqual(out.plain.slice(0, 3), [0, 0, 255]);
    assert.ok(out.edge[0] > 150 && out.edge[2] < 150, `the mark's ink is drawn over the picture: ${out.edge}`);
  });

  test('clips: a still is made and stored; with one player at a time, starting a second clip stops the first', async () => {
    const clip = path.join(dir, 'clip.webm');
    execFileSync('gst-launch-1.0', [
      '-q',
      'videotestsrc',
      'num-buffers=60',
      '!',
      'video/x-raw,width=160,height=120,framerate=30/1',
      '!',
      'vp8enc',
      'deadline=1',
      '!',
      'webmmux',
      '!',
      'filesink',
      `location=${clip}`,
    ]);
    const bytes = fs.readFileSync(clip);
    const a = await addCard(bytes, 'one.webm', 'video/webm');
    const b = await addCard(Buffer.concat([bytes, Buffer.from([0])]), 'two.webm', 'video/webm');
    assert.ok(a && b);
    // On a time-out, say what the card's player saw: a clip the browser cannot decode reads
    // differently from a still that was never stored.
    const poster = await waitFor(
      () => page.evaluate((i) => window.kit.store.doc.nodes[i].payload.poster, a),
      15000,
      'the still',
    ).catch(async (e) => {
      const seen = await page.evaluate((i) => {
        const v = document.querySelector(`.node[data-id="${i}"] video`);
        return (
          v && {
            src: v.currentSrc.slice(0, 40),
            readyState: v.readyState,
            networkState: v.networkState,
            error: v.error?.code ?? null,
            w: v.videoWidth,
            canPlay: v.canPlayType('video/webm; codecs="vp8"'),
          }
        );
      }, a);
      throw new Error(`${e.message}; the card's player: ${JSON.stringify(seen)}`);
    });
    assert.match(poster, /^sha256:[0-9a-f]{64}$/);
    // The still is the app's work: undo takes back the person's last step, never the still.
    const steps = await page.evaluate(() => window.kit.store.log.all().map((e) => e.label));
    assert.ok(!steps.includes('video poster'), steps.join(' | '));
    const still = await page.evaluate(async (ref) => window.kit.mediaStore.assetInfo(ref), poster);
    assert.equal(still.mime, 'image/png');
    const out = await page.evaluate(
      async ([i, j]) => {
        const { transport, volume, video } = window.kit;
        transport.setMultiVideo(false);
        volume.setVolume({ muted: true });
        const card = (id) => document.querySelector(`.node[data-id="${id}"]`);
        const playing = async (id) => {
          const v = card(id).querySelector('video');
          for (let k = 0; k < 100 && !(v.currentTime > 0.1); k++) await new Promise((r) => setTimeout(r, 50));
          return v.currentTime > 0.1;
        };
        card(i).querySelector('.media-plate').click();
        const firstPlayed = await playing(i);
        card(j).querySelector('.media-plate').click();
        const secondPlayed = await playing(j);
        return {
          firstPlayed,
          secondPlayed,
          firstPaused: card(i).querySelector('video').paused,
          firstPlate: !card(i).querySelector('.media-plate').hidden,
          live: video.liveVideoIds(),
          active: video.activeVideoId(),
        };
      },
      [a, b],
    );
    assert.deepEqual(out, {
      firstPlayed: true,
      secondPlayed: true,
      firstPaused: true,
      firstPlate: true,
      live: [b],
      active: b,
    });
    await page.screenshot({ path: path.join(ARTIFACTS, 'media-clips.png') });
  });

  test('the editor: a tool pressed twice disarms, Escape drops a label being typed and then closes, zoom steps', async () => {
    const id = await addCard(pngOf(100, 100), 'keys.png', 'image/png');
    await waitFor(
      () =>
        page.evaluate(
          (i) => document.querySelector(`.node[data-id="${i}"] .media-picture img`)?.naturalWidth === 100,
          id,
        ),
      5000,
      'the picture',
    );
    await page.evaluate((i) => document.querySelector(`.node[data-id="${i}"] .mk-launcher`).click(), id);
    await waitFor(() => page.evaluate(() => Boolean(document.querySelector('.mk-editor'))), 3000, 'the editor');
    const pressed = () =>
      page.evaluate(() =>
        [...document.querySelectorAll('.mk-rail button[aria-pressed="true"]')].map((b) => b.getAttribute('aria-label')),
      );
    assert.deepEqual(await pressed(), ['Select, move and resize a mark']);
    await page.click('button[aria-label="Freehand pen"]');
    await page.click('button[aria-label="Freehand pen"]');
    assert.deepEqual(await pressed(), []);
    const zoom = () => page.evaluate(() => document.querySelector('.mk-editor output').textContent);
    const before = await zoom();
    await page.click('button[aria-label="Zoom in"]');
    const steps = [10, 25, 33, 50, 67, 75, 100, 125, 150, 200, 300, 400, 600, 800];
    assert.equal(await zoom(), `${steps.find((z) => z > Number.parseInt(before, 10))}%`);
    await page.click('button[aria-label="Fit picture to the window"]');
    await page.click('button[aria-label="Add text"]');
    const box = await page.locator('.mk-editor svg.node-markup').boundingBox();
    await page.mouse.move(box.x + box.width * 0.2, box.y + box.height * 0.2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.3);
    await page.mouse.up();
    await page.waitForSelector('input[aria-label="Label for this mark"]');
    await page.keyboard.type('never kept');
    await page.keyboard.press('Escape');
    const after = await page.evaluate(
      (i) => ({
        open: Boolean(document.querySelector('.mk-editor')),
        marks: window.kit.store.doc.nodes[i].payload.markup.length,
      }),
      id,
    );
    assert.deepEqual(after, { open: true, marks: 0 });
    await page.mouse.move(box.x + box.width * 0.2, box.y + box.height * 0.6);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.6, box.y + box.height * 0.7);
    await page.mouse.up();
    await page.waitForSelector('input[aria-label="Label for this mark"]');
    await page.keyboard.type('kept');
    await page.keyboard.press('Enter');
    const kept = await page.evaluate((i) => window.kit.store.doc.nodes[i].payload.markup, id);
    assert.equal(kept.length, 1);
    assert.equal(kept[0].text, 'kept');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.querySelector('.mk-editor')), null);
  });

  test('flying to a card inside two folded branches unfolds both in one undoable change and selects it', async () => {
    const out = await page.evaluate(async () => {
      const { pane, model, boardStore } = window.kit;
      const store = boardStore.createStore(model.makeDoc('fly'), {});
      const notices = [];
      const events = [];
      store.on('notice', (n) => notices.push(n.text));
      for (const e of ['settings-close', 'inspector-open', 'focus-ids'])
        store.on(e, (p) => events.push([e, p?.from ?? null]));
      let target;
      store.mutate('build', (d) => {
        const a = model.makeNode(d, { parentId: d.roots[0], text: 'A' });
        const b = model.makeNode(d, { parentId: a.id, text: 'B' });
        const c = model.makeNode(d, { parentId: b.id, text: 'Deep card' });
        c.attach = [{ name: 'deep.txt', href: 'https://example.com/deep.txt', kind: 'file', size: 4 }];
        a.collapsed = true;
        b.collapsed = true;
        target = c.id;
      });
      const section = pane.buildAttachmentsSection({ store });
      document.body.append(section.el);
      const rev = store.doc.rev;
      section.el.querySelector('.attach-fly').click();
      const unfolded = Object.values(store.doc.nodes).filter((n) => n.collapsed).length;
      const revAfter = store.doc.rev;
      const selected = [...store.selection];
      store.undo();
      const refolded = Object.values(store.doc.nodes).filter((n) => n.collapsed).length;
      section.destroy();
      return {
        unfolded,
        steps: revAfter - rev,
        selected,
        target,
        refolded,
        notices,
        events,
        copy: section.el.querySelector('.attach-copy')?.textContent,
      };
    });
    assert.equal(out.unfolded, 0);
    assert.equal(out.steps, 1);
    assert.deepEqual(out.selected, [out.target]);
    assert.equal(out.refolded, 2);
    assert.equal(out.notices[0], 'Unfolded 2 branches to show this card. Ctrl+Z puts them back.');
    assert.deepEqual(out.events, [
      ['settings-close', null],
      ['inspector-open', null],
      ['focus-ids', 'attachments'],
    ]);
    assert.equal(out.copy, 'Copy link');
  });
});
