// An invited AI in the real window under Xvfb, driven as a person drives it: Settings →
// Invited AI → "Copy invite (with its key)" clicked through XTest, the invite read back from
// the X clipboard with xclip, and an MCP client of the SDK as the invited AI through the app's
// own Desktop-AI server: it claims, reads, adds a card that shows and that the person's Ctrl+Z
// leaves alone (it takes back the person's own earlier rename of the card the AI added under),
// hears a line typed in the chat, and is refused once the person revokes it in the list.
// No key or handle reaches the shell log or any file of the run.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  xvfbForCases,
  focusedWindow,
  desktopEnv,
  freshBase,
  launch,
  pageReports,
  screenshot,
  sleep,
  stop,
  waitFor,
  x,
} from './desktop/harness.js';
import { testPageDir } from './lib/test_pages.js';
import { healthOf, httpMcpClient } from './lib/door.js';

const answer = (r) => JSON.parse(r.content[0].text);

// Every file under `dir`, with its text.
function filesUnder(dir) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...filesUnder(full));
    else if (entry.isFile()) out.push([full, fs.readFileSync(full, 'latin1')]);
  }
  return out;
}

describe('an invited AI in the window', () => {
  const xvfb = xvfbForCases();

  test('copy the invite, claim, add a card, undo it, hear the person, get revoked', { timeout: 240000 }, async () => {
    const base = freshBase();
    const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: testPageDir('invited-window') }));
    let client = null;
    try {
      const latest = (name, want, what, ms = 15000) =>
        waitFor(
          () => {
            const r = pageReports(base)
              .filter((x) => x.name === name)
              .at(-1);
            return r && want(r) ? r : null;
          },
          ms,
          what,
        );
      const where = (want, what, ms) => latest('where', want, what, ms);
      const first = await where((w) => w.settings, 'the board', 40000);
      const { click, key } = await focusedWindow(xvfb.display);
      const readClipboard = () => {
        try {
          return execFileSync('xclip', ['-selection', 'clipboard', '-o'], {
            env: { ...process.env, DISPLAY: xvfb.display },
            encoding: 'utf8',
            timeout: 3000,
          });
        } catch {
          return '';
        }
      };

      click(first.settings);
      click((await where((w) => w.rail, 'the settings rail')).rail);
      const page = await where(
        (w) => w.copy && w.lamp === 'online',
        'the Invited AI page with the server online',
        20000,
      );
      assert.deepEqual((await latest('claims', (c) => c.rows.length > 0, 'the list')).rows, [
        'Nothing waiting and nothing connected. Copy an invite above ',
      ]);
      await waitFor(() => healthOf(), 15000, 'the Desktop-AI server');

      click(page.copy);
      const invite = await waitFor(
        () => (readClipboard().includes('van-claim-') ? readClipboard() : null),
        10000,
        'the invite on the clipboard',
      );
      assert.ok(invite.startsWith('VANTREL BOARD — MCP CONNECTION\n'));
      const inviteKey = /van-claim-[0-9a-f]{48}/.exec(invite)[0];
      await latest(
        'claims',
        (c) => c.rows.some((t) => t.startsWith('inv-1Waiting to be claimed — ')),
        'the pending row',
      );
      await sleep(400);
      screenshot(xvfb.display, 'desktop-invited-ai-settings.png');

      client = await httpMcpClient();
      const claim = answer(await client.callTool({ name: 'vantrel_claim', arguments: { invite: inviteKey } }));
      assert.match(claim.handle, /^dh-[0-9a-f]{40}$/);
      assert.equal(claim.toolsReady, true);
      assert.equal(claim.toolCount, 45);
      const handle = claim.handle;
      const again = await client.callTool({ name: 'vantrel_claim', arguments: { invite: inviteKey } });
      assert.match(again.content[0].text, /That invite has already been claimed once\. A claim is single use/);
      await latest(
        'claims',
        (c) => c.rows.some((t) => t.startsWith('inv-1Connected — whole board, every tool')),
        'the live row',
      );
      const live = await where((w) => w.close, 'the settings close button');

      // The person's own edit first: the root card picked and renamed with F2.
      click(live.close);
      const root0 = await latest('root', (r) => r.at, 'the root card to pick');
      click(root0.at);
      await sleep(200);
      key('F2');
      await sleep(300);
      for (const k of ['m', 'i', 'n', 'e', 'Return']) key(k);
      await latest('root', (r) => r.text === 'mine', 'the root renamed by the person');

      const board = answer(await client.callTool({ name: 'read_board', arguments: { handle } }));
      const root = JSON.stringify(board).match(/"(n\d+)"/)?.[1];
      assert.ok(root, 'read_board names a card');
      const made = await client.callTool({
        name: 'add_node',
        arguments: { handle, parentId: root, text: 'Written by the invited AI' },
      });
      assert.notEqual(made.isError, true, made.content[0].text);
      await latest('card', (c) => c.shown, 'the new card on the board');
      click(first.empty);
      await sleep(200);
      // Ctrl+Z takes back the person's own rename, past the AI's later card under it, which stays.
      key('Control_L+z');
      await latest('root', (r) => r.text === root0.text, "the person's rename taken back by Ctrl+Z");
      await sleep(500);
      assert.equal((await latest('card', () => true, 'the card report')).shown, true, "the AI's card stays");
      screenshot(xvfb.display, 'desktop-invited-ai-undo-own.png');

      // The wait parks until the page types a line through the chat.
      const heard = answer(
        await client.callTool({ name: 'vantrel_wait_for_message', arguments: { handle, after: 0, seconds: 60 } }),
      );
      assert.deepEqual(
        heard.messages.map((m) => m.text),
        ['Please tidy the left branch'],
      );

      click(first.settings);
      click((await where((w) => w.rail, 'the settings rail')).rail);
      // The list is at the foot of the page: the wheel brings its Revoke button into view.
      let listed = await where((w) => w.listed, 'the revoke button');
      // A loaded machine takes the notches late: turn until a press would reach the button, not
      // only until it is inside the window (the settings panel clips it above the window's foot).
      for (let turns = 0; !listed.revoke && turns < 150; turns++) {
        click({ x: listed.rail.x + 300, y: listed.rail.y }, '5');
        await sleep(100);
        listed = await where((w) => w.listed, 'the revoke button');
      }
      // The button is pressed once it stands still: in one place at two looks 300 ms apart.
      const still = async () => {
        for (;;) {
          const a = await where((w) => w.revoke, 'the revoke button where a press reaches it', 60000);
          await sleep(300);
          const b = await where((w) => w.revoke, 'the revoke button where a press reaches it', 60000);
          if (a.revoke.x === b.revoke.x && a.revoke.y === b.revoke.y) return b;
        }
      };
      listed = await still();
      screenshot(xvfb.display, 'desktop-invited-ai-connections.png');
      // A loaded machine may drop a press it took while busy: the press is given again only while
      // the row still stands live and no notice came, so a second press never meets another row.
      const revoked = (n) => n.text.startsWith('That Invited AI is disconnected.');
      let notice = null;
      for (let presses = 0; !notice && presses < 5; presses++) {
        if (presses > 0) {
          const rows = (await latest('claims', () => true, 'the list')).rows;
          if (!rows.some((t) => t.startsWith('inv-1Connected'))) break;
          listed = await still();
        }
        click(listed.revoke);
        notice = await latest('notice', revoked, 'the revoke notice', 20000).catch(() => null);
      }
      notice ??= await latest('notice', revoked, 'the revoke notice', 60000);
      const refused = await client.callTool({ name: 'read_board', arguments: { handle } });
      assert.equal(refused.isError, true);
      assert.match(
        refused.content[0].text,
        /That handle is not live on this board\. Claim a fresh invite first, or use your naked key\./,
      );

      // Neither the key nor the handle is anywhere in the run's files or the shell log.
      for (const [file, text] of filesUnder(base)) {
        for (const secret of [inviteKey, handle])
          assert.equal(text.includes(secret), false, `${secret.slice(0, 12)}… in ${file}`);
      }
    } finally {
      await client?.close().catch(() => {});
      stop(run);
    }
  });
});
