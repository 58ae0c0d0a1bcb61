// An invited AI on the real page in Chromium through the page host: the person copies an
// invite from Settings → Invited AI with real clicks, an MCP client of the SDK claims it through
// the real Desktop-AI server and the host's door, works on the board, hears a line typed in the
// portal, is revoked from the settings list, and comes back with a naked key.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { waitFor, sleep } from './lib/page_host.js';
import { openBoard } from './lib/picker.js';
import { openHostAndBrowser } from './lib/host_browser.js';
import { healthOf, httpMcpClient } from './lib/door.js';
import { ARTIFACTS } from './lib/common.js';

const T = { timeout: 120000 };
const answer = (r) => JSON.parse(r.content[0].text);
const noticeTexts = (page) =>
  page.evaluate(() => [...document.querySelectorAll('[data-notice]')].map((n) => n.textContent));

describe('an invited AI on the page in Chromium', () => {
  let run, page, client;
  before(async () => {
    run = await openHostAndBrowser();
    page = await run.browser.newPage();
    await run.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], {
      origin: run.host.url.replace(/\/$/, ''),
    });
    await page.setViewportSize({ width: 1400, height: 900 });
    await openBoard(page, run.host.url);
    await waitFor(() => healthOf(), 20000, 'the Desktop-AI server');
    client = await httpMcpClient();
  });
  after(async () => {
    await client?.close().catch(() => {});
    await run?.close();
  });

  const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
  async function openInvitedSettings() {
    await page.click('[data-chrome-key="menu-settings"]');
    await page.click('[data-chrome-key="settings-section:desktopai"]');
    await page.waitForSelector('[data-settings-page="desktopai"] [data-invite-block]', { state: 'visible' });
  }
  const claimRows = () =>
    page.evaluate(() => [...document.querySelectorAll('[data-claim-list] .settings-row')].map((r) => r.textContent));

  test('copy, claim, work, hear the person, get revoked, come back with a naked key', T, async () => {
    await openInvitedSettings();
    assert.deepEqual(
      await page.evaluate(() => document.querySelector('[data-claim-list]').textContent),
      'Nothing waiting and nothing connected. Copy an invite above to start one.',
    );
    await waitFor(
      () => page.evaluate(() => document.querySelector('[data-door-status]').dataset.state === 'online'),
      10000,
      'the lamp',
    );

    await page.click('[data-chrome-key="invite-copy"]');
    const invite = await waitFor(
      async () => ((await clipboard()).includes('van-claim-') ? clipboard() : null),
      5000,
      'the invite on the clipboard',
    );
    assert.ok(invite.startsWith('VANTREL BOARD — MCP CONNECTION\n'));
    assert.ok(invite.includes('url        http://127.0.0.1:8791/mcp'));
    const key = /van-claim-[0-9a-f]{48}/.exec(invite)[0];
    await waitFor(
      async () =>
        (await claimRows()).some((t) =>
          /^inv-1Waiting to be claimed — 1[45]m \d\ds left — whole board, every tool/.test(t),
        ),
      5000,
      'the pending row',
    );
    assert.ok(
      (await noticeTexts(page)).includes(
        'Invite copied, key and all. Paste the whole thing to your AI within 15 minutes — the key works exactly once.',
      ),
    );
    const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }));
    assert.equal(stored.includes(key.slice(10)), false, 'the invite key is not in page storage');

    const claim = answer(await client.callTool({ name: 'vantrel_claim', arguments: { invite: key } }));
    assert.match(claim.handle, /^dh-[0-9a-f]{40}$/);
    assert.equal(claim.toolsReady, true);
    assert.equal(claim.toolCount, 45);
    const again = await client.callTool({ name: 'vantrel_claim', arguments: { invite: key } });
    assert.equal(again.isError, true);
    assert.match(
      again.content[0].text,
      /That invite has already been claimed once\. A claim is single use — ask the human to prepare a new one, or to send you a naked key\./,
    );
    await waitFor(
      async () => (await claimRows()).some((t) => t.startsWith('inv-1Connected — whole board, every tool')),
      5000,
      'the live row',
    );
    await page.screenshot({ path: path.join(ARTIFACTS, 'invited-ai-settings-chromium.png') });

    // The person renames the root; the invited AI then adds a card under it, which shows. The
    // person's Ctrl+Z takes back their own rename and leaves the AI's card.
    const handle = claim.handle;
    const board = answer(await client.callTool({ name: 'read_board', arguments: { handle } }));
    assert.ok(board);
    const root = await page.evaluate(() => globalThis.vantrel.store.doc.roots[0]);
    const rootText = () => page.evaluate((id) => globalThis.vantrel.store.doc.nodes[id].text, root);
    const before = await rootText();
    await page.click('[data-chrome-key="settings-close"]');
    await page.click('.node');
    await page.keyboard.press('F2');
    await page.keyboard.type('mine');
    await page.keyboard.press('Enter');
    await waitFor(async () => (await rootText()) === 'mine', 5000, 'the rename');
    const made = await client.callTool({
      name: 'add_node',
      arguments: { handle, parentId: root, text: 'Written by the invited AI' },
    });
    assert.notEqual(made.isError, true, made.content[0].text);
    const aiCardShown = () =>
      page.evaluate(() =>
        [...document.querySelectorAll('.node')].some((n) => n.textContent.includes('Written by the invited AI')),
      );
    await waitFor(aiCardShown, 5000, 'the new card');
    await page.mouse.click(5, 450);
    await page.keyboard.press('Control+z');
    await waitFor(async () => (await rootText()) === before, 5000, 'the rename undone');
    assert.equal(await aiCardShown(), true, "the AI's card stays");

    // The wait parks until the person types in the portal.
    const waiting = client.callTool({ name: 'vantrel_wait_for_message', arguments: { handle, after: 0, seconds: 60 } });
    await waitFor(
      () =>
        page.evaluate(() => {
          const bag = {};
          globalThis.vantrel.store.emit('ai-portal-read', bag);
          return bag.snapshot.parked;
        }),
      10000,
      'the park',
    );
    const typed = await page.evaluate(() => {
      const bag = { text: 'Please tidy the left branch' };
      globalThis.vantrel.store.emit('ai-portal-type', bag);
      return bag.result;
    });
    assert.deepEqual(typed, { ok: true, id: 1 });
    const heard = answer(await waiting);
    assert.deepEqual(
      heard.messages.map((m) => m.text),
      ['Please tidy the left branch'],
    );
    assert.equal(heard.cursor, 1);

    // Revoked from the list: the next call is refused with the handle sentence.
    await openInvitedSettings();
    await page.click('[data-chrome-key="invite-revoke:inv-1"]');
    await waitFor(
      async () => (await noticeTexts(page)).some((t) => t.startsWith('That Invited AI is disconnected.')),
      5000,
      'the revoke notice',
    );
    const refused = await client.callTool({ name: 'read_board', arguments: { handle } });
    assert.equal(refused.isError, true);
    assert.match(
      refused.content[0].text,
      /That handle is not live on this board\. Claim a fresh invite first, or use your naked key\./,
    );

    // A naked key brings it back with a new handle; storage keeps only its digest.
    await page.click('[data-chrome-key="invite-key-copy"]');
    const naked = await waitFor(
      async () => {
        const t = await clipboard();
        return t.startsWith('van-reconnect-') ? t : null;
      },
      5000,
      'the naked key',
    );
    await waitFor(
      () =>
        page.evaluate(() =>
          document
            .querySelector('[data-key-list]')
            .textContent.includes('Naked key — never expires — whole board, never used yet'),
        ),
      5000,
      'the key row',
    );
    const record = await page.evaluate(() => localStorage.getItem('vantrel.ai.reconnect'));
    assert.equal(record.includes('van-reconnect-'), false);
    const back = answer(await client.callTool({ name: 'vantrel_reconnect', arguments: { key: `  ${naked}` } }));
    assert.equal(back.reconnected, true);
    assert.match(back.handle, /^dh-[0-9a-f]{40}$/);
    assert.notEqual(back.handle, handle);
    await waitFor(
      async () => (await claimRows()).some((t) => t.startsWith('inv-2Reconnected — whole board, every tool')),
      5000,
      'the reconnected row',
    );
    const wrong = await client.callTool({ name: 'vantrel_reconnect', arguments: { key } });
    assert.match(wrong.content[0].text, /That does not look like a naked key\./);
    await sleep(50);
  });

  test('the lists count down while the section is shown; their ticker stops when it is hidden', T, async () => {
    // The settings section's one-second ticker, told apart from other timers by where it is made.
    await page.addInitScript(() => {
      const ticks = { made: [], cleared: [] };
      globalThis.__settingsTicks = ticks;
      const set = globalThis.setInterval.bind(globalThis);
      const clear = globalThis.clearInterval.bind(globalThis);
      globalThis.setInterval = (fn, ms, ...rest) => {
        const id = set(fn, ms, ...rest);
        if (String(new Error().stack).includes('/ai/settings.js')) ticks.made.push(id);
        return id;
      };
      globalThis.clearInterval = (id) => {
        if (ticks.made.includes(id)) ticks.cleared.push(id);
        return clear(id);
      };
    });
    await openBoard(page, run.host.url);
    const ticks = () => page.evaluate(() => globalThis.__settingsTicks);
    await openInvitedSettings();
    const first = await waitFor(async () => (await ticks()).made[0] ?? null, 5000, 'the ticker');
    await page.click('[data-chrome-key="invite-copy"]');
    const pending = await waitFor(
      async () => (await claimRows()).find((t) => t.includes('Waiting to be claimed')) ?? null,
      5000,
      'the pending row',
    );
    await waitFor(
      async () => (await claimRows()).some((t) => t.includes('Waiting to be claimed') && t !== pending),
      10000,
      'the countdown moving',
    );
    assert.deepEqual((await ticks()).cleared, []);
    await page.click('[data-chrome-key="settings-close"]');
    await waitFor(async () => (await ticks()).cleared.includes(first), 10000, 'the ticker stopped once hidden');
    await openInvitedSettings();
    const again = await waitFor(async () => (await ticks()).made[1] ?? null, 5000, 'the ticker started again');
    assert.notEqual(again, first);
    assert.equal((await ticks()).made.length, 2, 'one ticker at a time');
  });
});
