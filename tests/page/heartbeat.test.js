import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { startHeartbeat } from '../../dist-app/src/app/heartbeat.js';
import { fakeBridge, fakePage, pageEvent } from './lib/fake_page.js';

let page, calls;
beforeEach(() => {
  mock.timers.enable({ apis: ['setInterval'] });
  const fake = fakeBridge();
  calls = fake.calls;
  page = fakePage({ bridge: fake.bridge });
});
afterEach(() => {
  mock.timers.reset();
  page.restore();
});

const beats = () => calls.map((c) => (c.args.kind === 'beat' ? c.args.detail : `!${c.args.kind}`));

test('one beat at once, then one every 2000 ms, numbered from 1', () => {
  startHeartbeat();
  assert.deepEqual(beats(), ['seq=1 state=visible']);
  mock.timers.tick(1999);
  assert.equal(calls.length, 1);
  mock.timers.tick(1);
  mock.timers.tick(6000);
  assert.deepEqual(beats(), [
    'seq=1 state=visible',
    'seq=2 state=visible',
    'seq=3 state=visible',
    'seq=4 state=visible',
    'seq=5 state=visible',
  ]);
});

test("a beat at every visibility change, with the document's state", () => {
  startHeartbeat();
  page.doc.hidden = true;
  page.doc.dispatchEvent(pageEvent('visibilitychange'));
  mock.timers.tick(2000);
  page.doc.hidden = false;
  page.doc.dispatchEvent(pageEvent('visibilitychange'));
  assert.deepEqual(beats(), ['seq=1 state=visible', 'seq=2 state=hidden', 'seq=3 state=hidden', 'seq=4 state=visible']);
});

test('leaving the page sends one "leaving" beat and stops the beats for good', () => {
  startHeartbeat();
  mock.timers.tick(2000);
  page.win.dispatchEvent(pageEvent('pagehide'));
  mock.timers.tick(20000);
  page.doc.dispatchEvent(pageEvent('visibilitychange'));
  page.win.dispatchEvent(pageEvent('pagehide'));
  assert.deepEqual(beats(), ['seq=1 state=visible', 'seq=2 state=visible', 'seq=3 state=leaving']);
});

test('the answered function stops the beats; a new start numbers from 1 again', () => {
  const stop = startHeartbeat();
  stop();
  stop();
  mock.timers.tick(10000);
  page.doc.dispatchEvent(pageEvent('visibilitychange'));
  page.win.dispatchEvent(pageEvent('pagehide'));
  assert.deepEqual(beats(), ['seq=1 state=visible']);
  const again = startHeartbeat();
  assert.deepEqual(beats(), ['seq=1 state=visible', 'seq=1 state=visible']);
  again();
});

test('a hidden page at start beats "hidden"; without a bridge beats are quietly dropped', () => {
  page.doc.hidden = true;
  const stop = startHeartbeat();
  assert.deepEqual(beats(), ['seq=1 state=hidden']);
  stop();
  delete globalThis.__VANTREL_BRIDGE__;
  const stop2 = startHeartbeat();
  mock.timers.tick(4000);
  stop2();
  assert.equal(calls.length, 1);
});
