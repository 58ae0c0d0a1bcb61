import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  createPortal,
  watcherInstructions,
  portalLadderProblems,
  portalAcceptsTyping,
  PORTAL_SENTENCES,
} from '../../../dist-app/src/ai/portal.js';

// A portal on a clock and timers the test moves by hand.
function rig() {
  let t = 1_000_000;
  const timers = new Set();
  const events = [];
  const store = { emit: (name, snap) => events.push([name, snap]) };
  const portal = createPortal({
    store,
    now: () => t,
    schedule: (fn, ms) => {
      const h = { fn, at: t + ms, ms };
      timers.add(h);
      return h;
    },
    cancel: (h) => timers.delete(h),
  });
  const advance = (ms) => {
    const end = t + ms;
    for (;;) {
      const due = [...timers].filter((h) => h.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      t = due.at;
      timers.delete(due);
      due.fn();
    }
    t = end;
  };
  return { portal, advance, timers, events, now: () => t };
}

const A = 'worker:desk-aaaaaaaaaaaa:1';
const B = 'worker:desk-bbbbbbbbbbbb:2';

describe('the portal', () => {
  test('park lengths are held between 5 and 90 seconds, 50 by default', async () => {
    for (const [seconds, ms] of [
      [1, 5000],
      [3600, 90000],
      [undefined, 50000],
      [0, 50000],
      [20, 20000],
      [1.5, 5000],
      ['x', 50000],
    ]) {
      const r = rig();
      r.portal.connect({ owner: A, identifier: 'Claude' });
      const waiting = r.portal.wait({ owner: A, after: 0, seconds });
      assert.equal(r.portal.parked(), true);
      r.advance(ms - 1);
      assert.equal(r.portal.parked(), true, `${seconds} still parked just before ${ms}`);
      r.advance(1);
      const got = await waiting;
      assert.equal(got.parkedMs, ms, String(seconds));
      assert.deepEqual(got.messages, []);
      assert.equal(got.next, 'Nothing yet. Call vantrel_wait_for_message again with after=0.');
      assert.equal(got.maxSeconds, 90);
    }
  });

  test('typing while parked answers the park at once; messages stay until a cursor passes them', async () => {
    const r = rig();
    r.portal.connect({ owner: A, identifier: 'Claude' });
    const parked = r.portal.wait({ owner: A, after: 0 });
    r.advance(1234);
    assert.deepEqual(r.portal.type('  first\r\nline  '), { ok: true, id: 1 });
    const got = await parked;
    assert.equal(got.parkedMs, 1234);
    assert.deepEqual(
      got.messages.map((m) => m.text),
      ['first\nline'],
    );
    assert.equal(got.cursor, 1);
    r.portal.type('second');
    const again = await r.portal.wait({ owner: A, after: 0 });
    assert.deepEqual(
      again.messages.map((m) => m.text),
      ['first\nline', 'second'],
      'after 0 hands both over again: the cursor never moved',
    );
    assert.equal(again.parkedMs, 0);
    const later = r.portal.wait({ owner: A, after: again.cursor });
    assert.equal(r.portal.parked(), true);
    assert.equal(r.portal.snapshot().queued, 0);
    r.portal.reply({ owner: A, text: 'on it' });
    const newer = r.portal.wait({ owner: A, after: 999 });
    assert.deepEqual(
      await later,
      { ok: true, messages: [], cursor: 3, parkedMs: 0, note: PORTAL_SENTENCES.superseded },
      'the newer wait moved the cursor first',
    );
    r.advance(50000);
    assert.equal((await newer).cursor, 3, 'the cursor is the newest row, whoever wrote it');
  });

  test("states and away reasons through a connection's life", async () => {
    const r = rig();
    const s = () => r.portal.snapshot();
    assert.equal(s().state, 'none');
    assert.equal(
      r.portal.type('hi').reason,
      'No AI has been invited to this board yet. Prepare an invite on the Invited AI settings page.',
    );
    r.portal.connect({ owner: A, identifier: '' });
    assert.equal(s().state, 'connected');
    assert.equal(s().identifier, 'Invited AI');
    assert.match(s().awayReason, /^Invited AI is connected but is not watching this chat yet\./);
    const w = r.portal.wait({ owner: A, seconds: 10 });
    assert.equal(s().state, 'watching');
    assert.equal(s().awayReason, '');
    r.advance(10000);
    await w;
    assert.equal(s().state, 'watching');
    const changes = r.events.length;
    r.advance(30000);
    assert.equal(s().state, 'watching');
    r.advance(5000);
    assert.equal(s().state, 'quiet');
    assert.ok(r.events.length > changes, 'the re-check told the page the state moved');
    assert.equal(
      s().awayReason,
      'Invited AI stopped checking this chat. Anything you type is kept and handed over the moment it comes back.',
    );
    assert.equal(portalAcceptsTyping(s()), true);
    assert.equal(r.portal.type('kept').ok, true);
    assert.deepEqual(r.portal.disconnect({ owner: B }), {
      ok: false,
      reason: 'that connection does not hold this chat',
    });
    assert.equal(r.portal.disconnect({ owner: A }).ok, true);
    assert.equal(s().state, 'gone');
    assert.equal(
      r.portal.type('anyone?').reason,
      'Invited AI is disconnected, so there is nobody to read this. Prepare a fresh invite on the Invited AI settings page.',
    );
    assert.deepEqual(r.portal.disconnect({ owner: A }), { ok: false, reason: 'nothing holds this chat' });
    assert.equal(r.timers.size, 0, 'no re-check runs without a connection');
  });

  test('refusals of typing, waiting and replying', async () => {
    const r = rig();
    assert.deepEqual(await r.portal.wait({ owner: A }), {
      ok: false,
      reason: 'This board has no chat channel open. Claim an invite first.',
    });
    assert.deepEqual(r.portal.connect({ owner: '  ' }), {
      ok: false,
      reason: 'a connection with no address cannot hold this chat',
    });
    r.portal.connect({ owner: A, identifier: 'Codex' });
    assert.equal(r.portal.type(' \n ').reason, 'There is nothing to send.');
    assert.equal(
      r.portal.type('x'.repeat(8001)).reason,
      'That message is 8001 characters and the limit is 8000. Send it in two.',
    );
    assert.equal(r.portal.reply({ owner: A, text: '' }).reason, 'A reply needs something in it.');
    assert.equal(
      r.portal.reply({ owner: A, text: 'y'.repeat(8001) }).reason,
      'That reply is 8001 characters and the limit is 8000. Send it in two.',
    );
    assert.equal(
      r.portal.reply({ owner: B, text: 'hi' }).reason,
      "Another connection holds this board's chat (Codex).",
    );
    assert.equal(
      (await r.portal.wait({ owner: B })).reason,
      "Another connection holds this board's chat (Codex). Only one AI watches it at a time, so do not retry in a loop.",
    );
    assert.deepEqual(r.portal.reply({ owner: A, text: 'hello' }), {
      ok: true,
      id: 1,
      said: 'Delivered. They can answer it in the app.',
    });
    assert.equal(r.portal.snapshot().state, 'watching', 'a reply counts as being seen, over a default park');
  });

  test('the transcript keeps the newest 500 rows; destroy releases a park', async () => {
    const r = rig();
    r.portal.connect({ owner: A });
    for (let i = 0; i < 505; i++) r.portal.type(`m${i}`);
    const t = r.portal.snapshot().transcript;
    assert.equal(t.length, 500);
    assert.equal(t[0].text, 'm5');
    const parked = r.portal.wait({ owner: A, after: 505 });
    r.portal.destroy();
    assert.equal((await parked).note, 'The board closed. Stop watching.');
    assert.equal(r.timers.size, 0);
  });
});

describe('the watch instructions', () => {
  test('with and without the closing request', () => {
    const plain = watcherInstructions({ boardName: 'Roadmap' });
    const asked = watcherInstructions({ boardName: 'Roadmap', announce: true });
    assert.equal(plain.split('\n')[0], `WATCH THIS BOARD'S CHAT on the board "Roadmap".`);
    assert.equal(watcherInstructions({}).split('\n')[0], "WATCH THIS BOARD'S CHAT.");
    assert.match(plain, /watch has ended, so they know to paste this again\.\n/);
    assert.doesNotMatch(plain, /Re-arm the Watcher|AT THE END OF YOUR FIRST REPLY|One exception/);
    assert.match(
      asked,
      /produces no output at all\.\n\(One exception, and it is the last instruction on this page\.\)\n\nWHEN TO STOP/,
    );
    assert.match(asked, /\n {4}"Re-arm the Watcher" button on the Invited AI settings page and send you\n/);
    assert.ok(
      asked.endsWith(
        'exception to SAY NOTHING WHILE YOU WAIT above — say it on that first reply and\non no other, and never narrate the watch again.',
      ),
    );
    assert.equal(plain.split('\n').length, 41);
    assert.equal(asked.split('\n').length, 51);
  });

  test('a ladder where a park could outlive a call is refused', () => {
    const good = { floor: 5000, fallback: 50000, ceiling: 90000, grace: 30000, pageMs: 120000, proxyMs: 135000 };
    assert.deepEqual(portalLadderProblems(good), []);
    assert.equal(portalLadderProblems({ ...good, ceiling: 120000 }).length, 2);
    assert.equal(portalLadderProblems({ ...good, grace: 45000 }).length, 1);
    assert.equal(portalLadderProblems({ ...good, fallback: 5000 }).length, 1);
  });
});
