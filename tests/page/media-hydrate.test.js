import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import * as H from '../../dist-app/src/media/media-hydrate.js';

const MIB = 1024 * 1024;
const ref = (c) => `sha256:${c.repeat(64)}`;

// A stub store: records by reference, bytes stood in by objects of the right length.
function stubStore(records, { stream = false } = {}) {
  const calls = { info: 0, get: 0 };
  return {
    calls,
    assetInfo: async (r) => {
      calls.info += 1;
      const rec = records[r];
      return rec ? { ref: r, kind: rec.kind, mime: rec.mime, byteLength: rec.size } : null;
    },
    getAsset: async (r) => {
      calls.get += 1;
      const rec = records[r];
      if (rec?.throws) throw new Error('disk');
      return rec ? { ref: r, kind: rec.kind, mime: rec.mime, byteLength: rec.size, bytes: { length: rec.size } } : null;
    },
    streamAvailable: () => stream,
    streamUrlFor: (r) => (stream ? `vanasset://localhost/${r.slice(7)}` : ''),
  };
}

let clock = 0;
let revoked = [];
function use(records, options) {
  const store = stubStore(records, options);
  let n = 0;
  H.useHydrateEnvironment({
    store,
    now: () => ++clock,
    createObjectURL: () => `blob:${++n}`,
    revokeObjectURL: (u) => revoked.push(u),
  });
  return store;
}

describe('display cache', () => {
  beforeEach(() => {
    H.clearHydrated();
    H.resetHydrateStats();
    H.setCacheBound(512 * MIB);
    revoked = [];
  });

  test('three 200 MiB pictures: the third evicts the least recently shown, whose watchers hear null', async () => {
    const pic = { kind: 'image', mime: 'image/png', size: 200 * MIB };
    use({ [ref('a')]: pic, [ref('b')]: pic, [ref('c')]: pic });
    const heard = [];
    H.onAsset(ref('a'), (url, r, why) => heard.push(['a', url, why]));
    H.onAsset(ref('b'), (url) => heard.push(['b', url]));
    const ua = await H.hydrate(ref('a'));
    await H.hydrate(ref('b'));
    assert.equal(H.displayUrl(ref('a')), ua); // a is now more recently shown than b
    await H.hydrate(ref('c'));
    assert.equal(H.displayUrl(ref('b')), null);
    assert.equal(H.displayUrl(ref('a')), ua);
    assert.deepEqual(heard.slice(-1), [['b', null]]);
    const s = H.hydrateStats();
    assert.equal(s.entries, 2);
    assert.equal(s.bytes, 400 * MIB);
    assert.equal(s.evictions, 1);
    assert.deepEqual(revoked, ['blob:2']);
  });

  test('one hydrate per reference in flight', async () => {
    const store = use({ [ref('a')]: { kind: 'image', mime: 'image/png', size: 10 } });
    const p1 = H.hydrate(ref('a'));
    const p2 = H.hydrate(ref('a'));
    assert.equal(p1, p2);
    await p1;
    assert.equal(H.hydrateStats().storeCalls, 1);
    assert.equal(store.calls.get, 1);
  });

  test('clips stream when the shell can, and never enter the cache; a large PDF is refused', async () => {
    use(
      {
        [ref('1')]: { kind: 'video', mime: 'video/mp4', size: 600 * MIB },
        [ref('2')]: { kind: 'pdf', mime: 'application/pdf', size: 600 * MIB },
      },
      { stream: true },
    );
    assert.equal(await H.hydrate(ref('1')), `vanasset://localhost/${'1'.repeat(64)}`);
    assert.equal(H.hydrateStats().entries, 0);
    assert.equal(H.hydrateStats().streams, 1);
    assert.equal(await H.hydrate(ref('2')), null);
    assert.equal(H.failureReason(ref('2')), H.TOO_LARGE);
  });

  test('a missing record fails once; displayUrl does not ask again, hydrate does', async () => {
    const store = use({});
    assert.equal(H.displayUrl(ref('d')), null);
    await new Promise((r) => setTimeout(r, 0));
    assert.equal(H.failureReason(ref('d')), 'this file is not in the board’s media store any more');
    assert.equal(H.displayUrl(ref('d')), null);
    await new Promise((r) => setTimeout(r, 0));
    assert.equal(store.calls.info, 1);
    await H.hydrate(ref('d'));
    assert.equal(store.calls.info, 2);
  });

  test('failures: undisplayable, unreadable; a throwing watcher is ignored', async () => {
    use({
      [ref('3')]: { kind: 'image', mime: 'image/svg+xml', size: 5 },
      [ref('4')]: { kind: 'image', mime: 'image/png', size: 5, throws: true },
    });
    H.onAsset(ref('4'), () => {
      throw new Error('watcher');
    });
    const seen = [];
    H.onAsset(ref('4'), (url, r, why) => seen.push([url, why]));
    assert.equal(await H.hydrate(ref('3')), null);
    assert.match(H.failureReason(ref('3')), /SVG/);
    assert.equal(await H.hydrate(ref('4')), null);
    assert.deepEqual(seen, [[null, 'this file could not be read from the board’s media store']]);
    assert.equal(await H.hydrate('not a ref'), null);
  });

  test('clearing tells every watcher null and forgets failures', async () => {
    use({ [ref('a')]: { kind: 'image', mime: 'image/png', size: 5 } });
    await H.hydrate(ref('a'));
    await H.hydrate(ref('5'));
    const heard = [];
    H.onAsset(ref('a'), (url) => heard.push(url));
    H.clearHydrated();
    assert.deepEqual(heard, [null]);
    assert.equal(H.failureReason(ref('5')), '');
    assert.equal(H.hydrateStats().entries, 0);
  });
});
