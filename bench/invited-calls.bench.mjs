// Invited AI tool calls through the whole path: MCP clients of the SDK -> the real Desktop-AI
// server -> the door -> the real page in Chromium (through the page test host) -> the board tool
// executor, on boards of 1k and 20k cards, with 1 and 8 invited clients each editing a card of
// its own branch (`edit_node`) as fast as its answers come back. Figures: calls per second, p50
// and p99 of one call, and the page's frame interval p95 meanwhile.
// Baseline in the same rounds, the order alternating: the same number of clients asking the
// door `ai_status` (the page's cheapest verb) over the door's own HTTP, so the ratio is what
// the tool work and the MCP server add to a bare round trip into the page.
// Run (after ./scripts/build.sh test): node bench/invited-calls.bench.mjs [seconds] [rounds]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openBrowser } from '../tests/e2e/lib/browser.js';
import { startHost, waitFor } from '../tests/e2e/lib/page_host.js';
import { openBoard } from '../tests/e2e/lib/picker.js';
import { doorCall, healthOf, httpMcpClient, readSecrets } from '../tests/e2e/lib/door.js';
import { interleaveFigures, column, printTable } from './lib/rounds.mjs';

const seconds = Number(process.argv[2] || 4);
const rounds = Number(process.argv[3] || 3);
const SIZES = [1000, 20000];
const CLIENTS = [1, 8];

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))] : NaN;
};

// In the page: the board filled to `count` cards in branches of 50.
async function fill(count) {
  const { makeNode } = await import('/src/model/model.js');
  const store = globalThis.vantrel.store;
  store.mutate('fill', (d) => {
    const root = d.roots[0];
    let parent = root;
    for (let i = Object.keys(d.nodes).length; i < count; i += 1) {
      if (i % 50 === 1) parent = makeNode(d, { parentId: root, text: `Branch ${i}` }).id;
      else makeNode(d, { parentId: parent, text: `Card ${i}` });
    }
  });
  store.resetHistory?.();
  const doc = store.doc;
  return doc.nodes[doc.roots[0]].kids.map((b) => doc.nodes[b].kids[0]).filter(Boolean);
}

// In the page: frame intervals from now until `stop` is called.
function startFrames() {
  const gaps = [];
  let last = performance.now();
  let on = true;
  const step = (t) => {
    gaps.push(t - last);
    last = t;
    if (on) requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
  globalThis.__frames = () => {
    on = false;
    return gaps.slice(1);
  };
}

// `call()` as fast as it answers, for `ms`, by each worker at once; the latencies.
async function drive(workers, ms) {
  const latencies = [];
  const end = performance.now() + ms;
  await Promise.all(
    workers.map(async (call) => {
      while (performance.now() < end) {
        const t = performance.now();
        await call();
        latencies.push(performance.now() - t);
      }
    }),
  );
  return latencies;
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-bench-door-'));
const secretsFile = path.join(dir, 'secrets.json');
const host = await startHost({ env: { VANTREL_TEST_DOOR_SECRETS: secretsFile } });
const browser = await openBrowser();
const rows = [];
try {
  const page = await browser.newPage();
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], {
    origin: host.url.replace(/\/$/, ''),
  });
  await openBoard(page, host.url);
  // The page's door_ready starts the Desktop-AI server.
  const secrets = await readSecrets(secretsFile);
  await waitFor(() => healthOf(), 20000, 'the Desktop-AI server');
  for (const size of SIZES) {
    const cards = await page.evaluate(fill, size);
    for (const n of CLIENTS) {
      const clients = [];
      for (let i = 0; i < n; i++) {
        // An invite as the person copies it: through the settings' event, off the clipboard.
        const token = await page.evaluate(async () => {
          globalThis.vantrel.store.emit('ai-invite-copy', { policy: { scope: 'board' } });
          for (let i = 0; i < 100; i++) {
            const text = await navigator.clipboard.readText();
            const key = /van-claim-[0-9a-f]{48}/.exec(text)?.[0];
            if (key && key !== globalThis.__lastKey) return (globalThis.__lastKey = key);
            await new Promise((r) => setTimeout(r, 20));
          }
          throw new Error('no invite reached the clipboard');
        });
        const client = await httpMcpClient();
        const claim = JSON.parse(
          (await client.callTool({ name: 'vantrel_claim', arguments: { invite: token } })).content[0].text,
        );
        clients.push({ client, handle: claim.handle, card: cards[i] });
      }
      let k = 0;
      const tools = clients.map(
        ({ client, handle, card }) =>
          () =>
            client.callTool({ name: 'edit_node', arguments: { handle, id: card, text: `edit ${k++}` } }),
      );
      const status = clients.map(() => () => doorCall(secrets, 'ai_status'));
      const phase = async (workers) => {
        await page.evaluate(startFrames);
        const lat = await drive(workers, seconds * 1000);
        const frames = await page.evaluate(() => globalThis.__frames());
        return { perSecond: lat.length / seconds, p50: pct(lat, 50), p99: pct(lat, 99), frameP95: pct(frames, 95) };
      };
      const runs = await interleaveFigures(rounds, { tools: () => phase(tools), status: () => phase(status) });
      const name = `${size / 1000}k cards, ${n} client${n > 1 ? 's' : ''}`;
      for (const key of ['perSecond', 'p50', 'p99', 'frameP95']) {
        rows.push({ name: `${name}: ${key}`, measured: column(runs.tools, key), baseline: column(runs.status, key) });
      }
      for (const c of clients) await c.client.close().catch(() => {});
    }
  }
  printTable(
    'Invited AI edit_node through the Desktop-AI server / ai_status round trips (calls per second, ms)',
    rows,
    { unit: '', measuredName: 'tool calls', baselineName: 'ai_status' },
  );
} finally {
  await browser.close();
  await host.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
