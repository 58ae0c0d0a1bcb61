// Autosave figures for seeded boards of 1k and 20k cards (about 0.8 MB and 15 MB of text), the
// real page in Chromium through the page test host and the real native store commands:
//   - commit -> board file replaced and flushed (the autosave waits 400 ms first), median;
//   - how long one autosave keeps the page's main thread busy, and its parts: turning the board
//     into text, and the content token (SHA-256 of that text);
//   - baselines from the same rounds, the order alternating round by round: the engine's own
//     digest of the same text (TextEncoder and crypto.subtle); one bare `store_write_atomic` of
//     the same text through the bridge; and the same text sent to a command that does not exist,
//     which is what the test host's HTTP transport alone costs (the window's bridge does not go
//     through HTTP).
// Ratios are per round, printed as min / median / max: the busy time over what a save cannot do
// without (the text and the engine's digest of it), and the token over the engine's digest.
// Run (after ./scripts/build.sh test): node bench/autosave.bench.mjs [rounds]
import fs from 'node:fs';
import path from 'node:path';
import { openBrowser } from '../tests/e2e/lib/browser.js';
import { startHost, waitFor } from '../tests/e2e/lib/page_host.js';
import { openBoard } from '../tests/e2e/lib/picker.js';
import { generateBoard } from '../tests/page/fixtures/board-gen.js';

const rounds = Number(process.argv[2] || 7);
const SIZES = [
  ['1k cards', 1000],
  ['20k cards', 20000],
];
const ms = (v) => `${v.toFixed(1)} ms`;

// Runs in the page: `rounds` commits through the booted store, each timed to the flushed file,
// then the main-thread cost of one save and its parts.
async function measure(rounds) {
  const { door } = await import('/src/storage/index.js');
  const { saveProject } = await import('/src/storage/projects.js');
  const { serialize } = await import('/src/storage/document.js');
  const { tokenForText } = await import('/src/storage/token.js');
  const store = globalThis.vantrel.store;
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const substrate = door().substrate;
  const durable = [];
  for (let i = 0; i < rounds; i++) {
    await substrate.flush();
    const saved = new Promise((resolve) => {
      const off = store.on('saved', () => {
        off();
        resolve();
      });
    });
    const t0 = performance.now();
    store.mutate('rename node', (d) => {
      d.nodes.n1.text = `bench ${i}`;
    });
    await saved;
    await substrate.flush();
    durable.push(performance.now() - t0);
  }
  const busy = [];
  const text = [];
  const token = [];
  const digest = [];
  const write = [];
  const carry = [];
  const engineDigest = async (board) => {
    const t = performance.now();
    await crypto.subtle.digest('SHA-256', new TextEncoder().encode(board));
    return performance.now() - t;
  };
  for (let i = 0; i < rounds; i++) {
    await substrate.flush();
    store.mutate('rename node', (d) => {
      d.nodes.n1.text = `busy ${i}`;
    });
    const save = () => {
      const t = performance.now();
      saveProject(store.doc);
      busy.push(performance.now() - t);
    };
    const baselines = async () => {
      let t = performance.now();
      const board = serialize(store.doc);
      text.push(performance.now() - t);
      t = performance.now();
      tokenForText(board);
      token.push(performance.now() - t);
      digest.push(await engineDigest(board));
      return board;
    };
    let board;
    if (i % 2 === 0) {
      save();
      await substrate.flush();
      board = await baselines();
    } else {
      board = await baselines();
      save();
      await substrate.flush();
    }
    let t = performance.now();
    await globalThis.__VANTREL_BRIDGE__.invoke('store_write_atomic', {
      name: 'bench-baseline.json',
      text: board,
      kind: 'json',
    });
    write.push(performance.now() - t);
    t = performance.now();
    await globalThis.__VANTREL_BRIDGE__.invoke('no_such_command', { text: board }).catch(() => {});
    carry.push(performance.now() - t);
  }
  // The main thread's busy time around one save, as a steady stream of messages sees it: the
  // gaps longer than 2 ms between them, summed. It times the autosave as it runs (its token
  // made ahead, off the main thread where the engine can) against a direct save of the same
  // board (the token hashed here), the order alternating round by round.
  const probe = () => {
    const gaps = [];
    const channel = new MessageChannel();
    let last = performance.now();
    let on = true;
    channel.port1.onmessage = () => {
      const t = performance.now();
      if (t - last > 2) gaps.push(t - last);
      last = t;
      if (on) channel.port2.postMessage(0);
    };
    channel.port2.postMessage(0);
    return () => {
      on = false;
      channel.port1.close();
      return gaps.reduce((a, b) => a + b, 0);
    };
  };
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  const autosaveBusy = [];
  const directBusy = [];
  for (let i = 0; i < rounds; i++) {
    const viaAutosave = async () => {
      await substrate.flush();
      const saved = new Promise((resolve) => {
        const off = store.on('saved', () => {
          off();
          resolve();
        });
      });
      store.mutate('rename node', (d) => {
        d.nodes.n1.text = `ahead ${i}`;
      });
      await pause(250); // the commit's own work done, the autosave's wait not over
      const stop = probe();
      await saved;
      await pause(20);
      autosaveBusy.push(stop());
    };
    const direct = async () => {
      await substrate.flush();
      store.mutate('rename node', (d) => {
        d.nodes.n1.text = `direct ${i}`;
      });
      await pause(250);
      const stop = probe();
      await pause(20);
      saveProject(store.doc);
      await pause(20);
      directBusy.push(stop());
      await pause(500); // the autosave of this change finds it saved
    };
    if (i % 2 === 0) {
      await viaAutosave();
      await direct();
    } else {
      await direct();
      await viaAutosave();
    }
  }
  await substrate.flush();

  const spread = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return [s[0], s[Math.floor(s.length / 2)], s[s.length - 1]];
  };
  return {
    bytes: serialize(store.doc).length,
    durable: median(durable),
    busy: median(busy),
    text: median(text),
    token: median(token),
    digest: median(digest),
    write: median(write),
    carry: median(carry),
    autosaveBusy: median(autosaveBusy),
    directBusy: median(directBusy),
    aheadRatio: spread(autosaveBusy.map((b, i) => b / directBusy[i])),
    busyRatio: spread(busy.map((b, i) => b / (text[i] + digest[i]))),
    tokenRatio: spread(token.map((b, i) => b / digest[i])),
  };
}

const browser = await openBrowser();
try {
  for (const [label, target] of SIZES) {
    const host = await startHost({ args: ['--max-body-bytes', String(64 << 20)] });
    const page = await browser.newPage();
    try {
      const board = generateBoard({ seed: 11, size: target, fanout: 6, depth: 7, roots: 4 });
      fs.mkdirSync(host.home, { recursive: true });
      fs.writeFileSync(
        path.join(host.home, `${board.identity.id}.vantrel.json`),
        `${JSON.stringify(board, null, 2)}\n`,
      );
      await openBoard(page, host.url);
      const opened = await page.evaluate(() => globalThis.vantrel.store.doc.identity.id);
      if (opened !== board.identity.id) throw new Error('the page did not open the seeded board');
      const f = await page.evaluate(measure, rounds);
      console.log(`board ${label} (${(f.bytes / 1048576).toFixed(2)} MiB of text), ${rounds} rounds, medians:`);
      console.log(`  commit -> file replaced and flushed: ${ms(f.durable)} (400 ms of it is the autosave's wait)`);
      console.log(`  main thread busy per autosave:      ${ms(f.busy)}`);
      console.log(`    board to text:                    ${ms(f.text)}`);
      console.log(`    content token (SHA-256 in JS):    ${ms(f.token)}`);
      console.log(`  baseline engine digest of the text: ${ms(f.digest)} (TextEncoder + crypto.subtle)`);
      console.log(`  baseline bare store_write_atomic:   ${ms(f.write)}`);
      console.log(`  baseline transport of the text:     ${ms(f.carry)}`);
      const r3 = (r) => r.map((v) => v.toFixed(2)).join(' / ');
      console.log(`  busy / (text + engine digest):      ${r3(f.busyRatio)} (min / median / max)`);
      console.log(`  token / engine digest:              ${r3(f.tokenRatio)} (min / median / max)`);
      console.log(`  main thread busy around a save (steady message stream, gaps > 2 ms summed):`);
      console.log(`    the autosave (token made ahead):  ${ms(f.autosaveBusy)}`);
      console.log(`    a direct save (token hashed here): ${ms(f.directBusy)}`);
      console.log(`    autosave / direct:                ${r3(f.aheadRatio)} (min / median / max)`);
    } finally {
      await page.close();
      await host.stop();
    }
  }
} finally {
  await browser.close();
}
