// The page's media work, in Chromium through the page test host on the real native commands:
//   - hydrate of a 64 MiB picture into the display cache over the real bridge (time, and the JS
//     heap peak over a collected base from a 5 ms sampler); baseline from the same run: the bare
//     `media_hydrate_asset` call the hydrate makes, with nothing done to its answer;
//   - parsePdfMeta of a 128 MiB PDF (a few pages, padded with a large stream); baseline: the
//     Latin-1 reading of the same bytes, the first step of the parse;
//   - the Settings attachments pane over a board of 2,000 attachment rows: first paint, and one
//     search keystroke; baseline: building the 2,000 rows alone.
// In each round the figure and its baseline take turns, the order reversed every other round;
// min / median / max of each and of the ratio round by round.
// Run (after ./scripts/build.sh test): node bench/media-page.bench.mjs [rounds]
import { chromium } from 'playwright-core';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { CHROMIUM, CHROMIUM_FLAGS } from '../tests/e2e/lib/browser.js';
import { startHost, waitFor } from '../tests/e2e/lib/page_host.js';
import { testPageDir } from '../tests/e2e/lib/test_pages.js';
import { plainPdf } from '../tests/page/lib/pdf_fixtures.js';
import { installInPage, printTable } from './lib/rounds.mjs';

const rounds = Number(process.argv[2] || 3);
const MIB = 1048576;

// A PNG of 64 MiB less a little: one IDAT chunk of filler between its header and end.
function bigPng(size) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    return Buffer.concat([len, Buffer.from(type, 'latin1'), data, Buffer.from('CRC!')]);
  };
  const sig = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const fixed = sig.length + 3 * 12 + 13;
  const data = Buffer.alloc(size - fixed);
  for (let i = 0; i < data.length; i += 4096) data[i] = i & 0xff;
  return Buffer.concat([sig, chunk('IHDR', Buffer.alloc(13, 1)), chunk('IDAT', data), chunk('IEND', Buffer.alloc(0))]);
}

function bigPdf(size) {
  const head = plainPdf({
    pages: [
      [612, 792],
      [792, 612],
      [612, 792],
    ],
  })
    .toString('latin1')
    .replace(/trailer[\s\S]*$/, '');
  const padLen = size - head.length - 200;
  const pad = `99 0 obj\n<< /Length ${padLen} >>\nstream\n`;
  const tail = '\nendstream\nendobj\ntrailer << /Root 1 0 R >>\n%%EOF\n';
  const body = Buffer.alloc(padLen - pad.length - tail.length, 0x41);
  return Buffer.concat([Buffer.from(head + pad, 'latin1'), body, Buffer.from(tail, 'latin1')]);
}

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-bench-'));
const dir = testPageDir('media');
const context = await chromium.launchPersistentContext(profile, {
  executablePath: CHROMIUM,
  headless: true,
  chromiumSandbox: false,
  args: [...CHROMIUM_FLAGS, '--js-flags=--expose-gc --max-old-space-size=4096', '--enable-precise-memory-info'],
});
const host = await startHost({ pageDir: dir });
const mib = (b) => `${(b / MIB).toFixed(1)} MiB`;
try {
  const page = await context.newPage();
  await page.goto(host.url);
  await waitFor(() => page.evaluate(() => window.kitReady === true), 30000, 'the media kit');
  await installInPage(page);

  // Store the picture once, from a file the page fetches whole.
  const png = bigPng(64 * MIB - 1024);
  fs.writeFileSync(path.join(dir, 'big.png'), png);
  // Stored by path: the bridge's request bodies are capped well below 64 MiB of Base64.
  const ref = await page.evaluate(
    async (file) => {
      const r = await window.kit.mediaStore.importLocalFile(file, { declaredMime: 'image/png' });
      if (!r.ok) throw new Error(r.reason);
      return r.assetRef;
    },
    path.join(dir, 'big.png'),
  );
  const hydrate = await page.evaluate(
    async ({ ref, rounds }) => {
      const { hydrate } = window.kit;
      const heap = () => performance.memory.usedJSHeapSize;
      const out = { base: [], hydrate: [], basePeak: [], hydratePeak: [] };
      for (let r = 0; r < rounds; r++) {
        for (const which of globalThis.benchRounds.orderOf(r, ['base', 'hydrate'])) {
          hydrate.clearHydrated();
          globalThis.gc();
          const start = heap();
          let peak = start;
          const sampler = setInterval(() => (peak = Math.max(peak, heap())), 5);
          const t0 = performance.now();
          let answer =
            which === 'base'
              ? await window.__VANTREL_BRIDGE__.invoke('media_hydrate_asset', { assetRef: ref })
              : await hydrate.hydrate(ref);
          out[which].push(performance.now() - t0);
          clearInterval(sampler);
          peak = Math.max(peak, heap());
          out[`${which}Peak`].push(peak - start);
          answer = null;
        }
      }
      return out;
    },
    { ref, rounds },
  );
  printTable(
    `hydrate of a ${mib(png.length)} picture over the bridge, against the bare media_hydrate_asset call`,
    [{ name: 'hydrate (object address)', measured: hydrate.hydrate, baseline: hydrate.base }],
    { baselineName: 'bare call' },
  );
  console.log(
    `  JS heap peak over a collected base, highest of the rounds: hydrate ${mib(Math.max(...hydrate.hydratePeak))}, bare call ${mib(Math.max(...hydrate.basePeak))}`,
  );

  const pdf = bigPdf(128 * MIB - 4096);
  fs.writeFileSync(path.join(dir, 'big.pdf'), pdf);
  const parse = await page.evaluate(async (rounds) => {
    const bytes = new Uint8Array(await (await fetch('/big.pdf')).arrayBuffer());
    const out = { latin1: [], parse: [], meta: null };
    const once = {
      latin1: () => {
        let text = '';
        for (let at = 0; at < bytes.length; at += 32768)
          text += String.fromCharCode.apply(null, bytes.subarray(at, at + 32768));
        return text.length;
      },
      parse: async () => {
        out.meta = await window.kit.pdfDoc.parsePdfMeta(bytes);
      },
    };
    for (let r = 0; r < rounds; r++) {
      for (const which of globalThis.benchRounds.orderOf(r, ['latin1', 'parse'])) {
        const t0 = performance.now();
        await once[which]();
        out[which].push(performance.now() - t0);
      }
    }
    return out;
  }, rounds);
  printTable(
    `parsePdfMeta of a ${mib(pdf.length)} PDF (pages ${parse.meta.pageCount}), against the Latin-1 reading of the same bytes`,
    [{ name: 'parsePdfMeta', measured: parse.parse, baseline: parse.latin1 }],
    { baselineName: 'Latin-1' },
  );

  const pane = await page.evaluate(async (rounds) => {
    const { model, boardStore, pane } = window.kit;
    const section = await import('/src/settings/attachments-section.js');
    const doc = model.makeDoc('pane bench');
    for (let i = 0; i < 200; i++) {
      const n = model.makeNode(doc, { parentId: doc.roots[0], text: `Card ${i}` });
      n.attach = Array.from({ length: 10 }, (_, k) => ({
        name: `file-${i}-${k}.txt`,
        href: k % 2 ? `https://example.com/${i}/${k}.txt` : '',
        kind: k % 2 ? 'file' : 'path',
        size: 1000 + k,
      }));
    }
    const store = boardStore.createStore(doc, {});
    const out = { rows: [], paint: [], key: [] };
    const once = {
      rows: async () => {
        const t0 = performance.now();
        out.count = pane.boardAttachments(store.doc).length;
        out.rows.push(performance.now() - t0);
      },
      pane: async () => {
        let t0 = performance.now();
        const built = section.buildAttachmentsSection({ store });
        document.body.append(built.el);
        built.el.getBoundingClientRect();
        await new Promise((res) => requestAnimationFrame(() => setTimeout(res, 0)));
        out.paint.push(performance.now() - t0);
        const search = built.el.querySelector('input');
        search.value = 'file-1';
        t0 = performance.now();
        search.dispatchEvent(new Event('input'));
        built.el.getBoundingClientRect();
        await new Promise((res) => requestAnimationFrame(() => setTimeout(res, 0)));
        out.key.push(performance.now() - t0);
        built.destroy();
      },
    };
    for (let r = 0; r < rounds; r++) {
      for (const which of globalThis.benchRounds.orderOf(r, ['rows', 'pane'])) await once[which]();
    }
    return out;
  }, rounds);
  printTable(
    `Settings attachments pane with ${pane.count} rows (to the next frame), against building the rows alone`,
    [
      { name: 'first paint', measured: pane.paint, baseline: pane.rows },
      { name: 'one search keystroke', measured: pane.key, baseline: pane.rows },
    ],
    { baselineName: 'rows alone' },
  );
} finally {
  await context.close();
  await host.stop();
  fs.rmSync(profile, { recursive: true, force: true });
  fs.rmSync(dir, { recursive: true, force: true });
}
