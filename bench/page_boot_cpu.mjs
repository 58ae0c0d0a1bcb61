// Chromium CPU per boot of the real page through one page host and one browser: boots each in a
// new tab (as browser test files did), boots in tabs opened by a kept tab, a blank tab, and boots
// that navigate one kept tab again. Prints CPU seconds of all Chromium processes per boot, by
// process kind, and how its requests were answered (disk cache, renderer memory cache).
// Run inside a namespace: ./scripts/isolated.sh node bench/page_boot_cpu.mjs [N]
import fs from 'node:fs';
import { startHost } from '../tests/e2e/lib/page_host.js';
import { openBrowser, CHROMIUM_FLAGS } from '../tests/e2e/lib/browser.js';
import { openBoard, throughPicker } from '../tests/e2e/lib/picker.js';

CHROMIUM_FLAGS.push(...(process.env.BENCH_FLAGS ?? '').split(' ').filter(Boolean));

const N = Number(process.argv[2] ?? 5);
const TICK = 100;
const seen = new Map();
function chromiumCpu() {
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      if (!/chrom/i.test(comm)) continue;
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const type = /--type=([a-z-]+)/.exec(fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8'))?.[1] ?? 'browser';
      const util = /--utility-sub-type=([a-zA-Z.]+)/.exec(fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8'))?.[1] ?? '';
      seen.set(pid, { kind: util ? util.split('.').pop() : type, cpu: (Number(f[11]) + Number(f[12])) / TICK });
    } catch {}
  }
  return [...seen.values()].reduce((a, b) => a + b.cpu, 0);
}
function byKind() {
  const out = {};
  for (const { kind, cpu } of seen.values()) out[kind] = (out[kind] ?? 0) + cpu;
  return out;
}
function diff(a, b) {
  return Object.fromEntries(Object.keys(b).map((k) => [k, +(b[k] - (a[k] ?? 0)).toFixed(2)]));
}
async function watch(page) {
  const cdp = await page.context().newCDPSession(page);
  const counts = { requests: 0, disk: 0, memory: 0, net: 0, s304: 0 };
  cdp.on('Network.requestServedFromCache', () => counts.memory++);
  cdp.on('Network.responseReceived', (e) => {
    counts.requests++;
    if (e.response.fromDiskCache) counts.disk++;
    else counts.net++;
    if (e.response.status === 304) counts.s304++;
  });
  await cdp.send('Network.enable');
  return counts;
}
const host = await startHost();
const browser = await openBrowser();
try {
  let before = chromiumCpu();
  for (let i = 0; i < N; i++) {
    const kinds = byKind();
    const page = await browser.newPage();
    const counts = await watch(page);
    const t = Date.now();
    await openBoard(page, host.url);
    await page.waitForTimeout(300);
    const now = chromiumCpu();
    console.log(
      `tab boot ${i + 1}: ${(now - before).toFixed(2)} CPU-s, ${Date.now() - t} ms`,
      JSON.stringify(counts),
      JSON.stringify(diff(kinds, byKind())),
    );
    await page.close();
    before = chromiumCpu();
  }
  const keeper = await browser.newPage();
  await keeper.goto(new URL('no-such-file', host.url).href).catch(() => {});
  await keeper.evaluate(() => 0);
  for (let i = 0; i < N; i++) {
    const kinds = byKind();
    before = chromiumCpu();
    const t = Date.now();
    const [page] = await Promise.all([
      browser.context.waitForEvent('page'),
      keeper.evaluate((u) => void window.open(u), host.url),
    ]);
    await openBoard(page, host.url);
    await page.waitForTimeout(300);
    console.log(
      `popup boot ${i + 1}: ${(chromiumCpu() - before).toFixed(2)} CPU-s, ${Date.now() - t} ms`,
      JSON.stringify(diff(kinds, byKind())),
    );
    await page.close();
  }
  before = chromiumCpu();
  for (let i = 0; i < 2; i++) {
    const blank = await browser.newPage();
    await blank.goto('about:blank');
    await blank.waitForTimeout(300);
    console.log(`blank tab ${i + 1}: ${(chromiumCpu() - before).toFixed(2)} CPU-s`);
    await blank.close();
    before = chromiumCpu();
  }
  const page = await browser.newPage();
  await openBoard(page, host.url);
  for (let i = 0; i < N; i++) {
    const counts = await watch(page);
    before = chromiumCpu();
    const kinds = byKind();
    const t = Date.now();
    await page.reload();
    await throughPicker(page);
    await page.waitForTimeout(300);
    console.log(
      `reload ${i + 1}: ${(chromiumCpu() - before).toFixed(2)} CPU-s, ${Date.now() - t} ms`,
      JSON.stringify(counts),
      JSON.stringify(diff(kinds, byKind())),
    );
  }
} finally {
  await browser.close();
  await host.stop();
}
