// The display cache: turns an asset reference into an address a card can show. Video and audio
// stream from disk through the shell when it can; everything else is fetched whole once and
// held behind an object URL, the lot bounded by least-recently-used eviction. Cards watch a
// reference and are told when its address arrives, fails or is evicted (null).
import {
  DISPLAY_CACHE_BYTES,
  isAssetRef,
  isDisplayableMime,
  undisplayableReason,
  streamsInsteadOfCaching,
} from './media-kinds.js';
import * as mediaStore from './media-store.js';
import { createBus } from '../app/bus.js';

export const NOT_IN_STORE = 'this file is not in the board’s media store any more';
export const TOO_LARGE = 'this file is larger than the board’s display cache, so it cannot be shown';
export const UNREADABLE = 'this file could not be read from the board’s media store';

let store = mediaStore;
let now = () => Date.now();
const urls = {
  make: (bytes, mime) => URL.createObjectURL(new Blob([bytes], { type: mime })),
  revoke: (url) => URL.revokeObjectURL(url),
};

const entries = new Map(); // ref -> {url, bytes, mime, kind, usedAt}
const streams = new Map(); // ref -> {url, mime, kind}
const inflight = new Map(); // ref -> promise
const watchers = createBus({ scope: 'media.asset-watcher' }); // event: the asset reference
const failures = new Map(); // ref -> reason
let bound = DISPLAY_CACHE_BYTES;
let stats = { storeCalls: 0, lookups: 0, evictions: 0 };

// Tests put a stub store, a clock and object-URL functions in place of the page's own.
export function useHydrateEnvironment(env = {}) {
  if (env.store) store = env.store;
  if (typeof env.now === 'function') now = env.now;
  if (typeof env.createObjectURL === 'function') urls.make = env.createObjectURL;
  if (typeof env.revokeObjectURL === 'function') urls.revoke = env.revokeObjectURL;
}

function tell(ref, url) {
  if (watchers.has(ref)) watchers.emit(ref, url, ref, failures.get(ref) ?? '');
}

export function onAsset(ref, callback) {
  return watchers.on(ref, callback);
}

function cachedBytes() {
  let total = 0;
  for (const e of entries.values()) total += e.bytes;
  return total;
}

function evictTo(limit) {
  let total = cachedBytes();
  if (total <= limit) return 0;
  const order = [...entries.entries()].sort((a, b) => a[1].usedAt - b[1].usedAt);
  let evicted = 0;
  for (const [ref, entry] of order) {
    if (total <= limit) break;
    try {
      urls.revoke(entry.url);
    } catch {
      // a revoked address is gone either way
    }
    entries.delete(ref);
    total -= entry.bytes;
    evicted += 1;
    stats.evictions += 1;
    tell(ref, null);
  }
  return evicted;
}

export function evictToBytes(limit) {
  return evictTo(Number.isFinite(limit) && limit >= 0 ? limit : bound);
}

export function setCacheBound(limit) {
  if (Number.isFinite(limit) && limit > 0) {
    bound = limit;
    evictTo(bound);
  }
  return bound;
}

function fail(ref, reason) {
  failures.set(ref, reason);
  return null;
}

async function work(ref) {
  stats.storeCalls += 1;
  failures.delete(ref);
  const info = await store.assetInfo(ref);
  if (!info) return fail(ref, NOT_IN_STORE);
  if (!isDisplayableMime(info.mime)) return fail(ref, undisplayableReason(info.mime));
  if (streamsInsteadOfCaching(info.kind) && store.streamAvailable()) {
    const url = store.streamUrlFor(ref);
    if (url) {
      streams.set(ref, { url, mime: info.mime, kind: info.kind });
      return url;
    }
  }
  if (info.byteLength > bound) return fail(ref, TOO_LARGE);
  const asset = await store.getAsset(ref, info);
  if (!asset) return fail(ref, NOT_IN_STORE);
  const url = urls.make(asset.bytes, info.mime);
  entries.set(ref, { url, bytes: asset.bytes.length, mime: info.mime, kind: info.kind, usedAt: now() });
  evictTo(bound);
  return entries.has(ref) ? url : null;
}

export function hydrate(ref) {
  if (!isAssetRef(ref)) return Promise.resolve(null);
  const stream = streams.get(ref);
  if (stream) return Promise.resolve(stream.url);
  const entry = entries.get(ref);
  if (entry) {
    entry.usedAt = now();
    return Promise.resolve(entry.url);
  }
  const running = inflight.get(ref);
  if (running) return running;
  const promise = (async () => {
    let url = null;
    try {
      url = await work(ref);
    } catch {
      failures.set(ref, UNREADABLE);
      url = null;
    }
    if (inflight.get(ref) === promise) inflight.delete(ref);
    tell(ref, url);
    return url;
  })();
  inflight.set(ref, promise);
  return promise;
}

export function displayUrl(ref) {
  stats.lookups += 1;
  if (!isAssetRef(ref)) return null;
  const stream = streams.get(ref);
  if (stream) return stream.url;
  const entry = entries.get(ref);
  if (entry) {
    entry.usedAt = now();
    return entry.url;
  }
  if (!failures.has(ref)) hydrate(ref);
  return null;
}

export function failureReason(ref) {
  return failures.get(ref) ?? '';
}

export function cachedMime(ref) {
  return entries.get(ref)?.mime ?? streams.get(ref)?.mime ?? '';
}

export function clearHydrated() {
  const cached = [...entries.entries()];
  const streamed = [...streams.keys()];
  entries.clear();
  streams.clear();
  inflight.clear();
  failures.clear();
  for (const [ref, entry] of cached) {
    try {
      urls.revoke(entry.url);
    } catch {
      // gone either way
    }
    tell(ref, null);
  }
  for (const ref of streamed) tell(ref, null);
}

export function hydrateStats() {
  return {
    entries: entries.size,
    bytes: cachedBytes(),
    storeCalls: stats.storeCalls,
    inflight: inflight.size,
    failures: failures.size,
    watchers: watchers.count(),
    watchedRefs: watchers.events(),
    lookups: stats.lookups,
    evictions: stats.evictions,
    streams: streams.size,
  };
}

export function resetHydrateStats() {
  stats = { storeCalls: 0, lookups: 0, evictions: 0 };
}
