import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import * as Sp from '../../dist-app/src/media/speed.js';
import * as Vo from '../../dist-app/src/media/volume.js';
import * as U from '../../dist-app/src/media/media-url.js';

function memoryStorage(seed = {}) {
  const map = new Map(Object.entries(seed));
  return { getItem: (k) => (map.has(k) ? map.get(k) : null), setItem: (k, v) => map.set(k, String(v)), map };
}

describe('playback speed', () => {
  test('stops, labels and the rail', () => {
    assert.equal(Sp.cleanSpeed(0.625), 0.5); // a tie keeps the slower stop
    assert.equal(Sp.cleanSpeed(1.3), 1.25);
    assert.equal(Sp.cleanSpeed('2'), 1);
    assert.deepEqual(Sp.SPEEDS.map(Sp.speedLabel), ['.5×', '.75×', '1×', '1.25×', '1.5×', '1.75×', '2×']);
    assert.equal(Sp.fractionOfSpeed(1), 1 / 3);
    for (const f of [0.2084, 1 / 3, 0.458]) assert.equal(Sp.speedAtFraction(f), 1, String(f));
    assert.equal(Sp.speedAtFraction(0.5), 1.25);
    assert.equal(Sp.speedAtFraction(0.2), 0.75);
    assert.equal(Sp.speedAtFraction(1), 2);
  });
  test('kept in page storage; listeners hear only real changes', () => {
    const storage = memoryStorage({ [Sp.SPEED_KEY]: '1.7' });
    Sp.useSpeedStorage(() => storage);
    assert.equal(Sp.readSpeed(), 1.75);
    const heard = [];
    const off = Sp.onSpeed((v) => heard.push(v));
    Sp.setSpeed(1.75);
    Sp.setSpeed(0.5);
    off();
    assert.deepEqual(heard, [0.5]);
    assert.equal(storage.map.get(Sp.SPEED_KEY), '0.5');
    const media = {};
    Sp.applySpeed(media, 2);
    assert.deepEqual(media, { playbackRate: 2, preservesPitch: true });
  });
});

describe('playback volume', () => {
  beforeEach(() => Vo.useVolumeStorage(() => memoryStorage()));
  test('default, setting a level unmutes, applied to an element', () => {
    assert.deepEqual(Vo.readVolume(), { level: 85, muted: false });
    Vo.setVolume({ muted: true });
    assert.deepEqual(Vo.setVolume({ level: 40 }), { level: 40, muted: false });
    assert.deepEqual(Vo.cleanVolume({ level: 250.4, muted: 'yes' }), { level: 100, muted: false });
    const el = {};
    Vo.applyVolume(el, { level: 40, muted: true });
    assert.deepEqual(el, { volume: 0.4, muted: true });
    Vo.useVolumeStorage(() => memoryStorage({ [Vo.VOLUME_KEY]: '{broken' }));
    assert.deepEqual(Vo.readVolume(), { level: 85, muted: false });
  });
});

describe('service links', () => {
  test('the first service: short, watch and shorts links of one id embed the same', () => {
    const id = 'dQw4w9WgXcQ';
    const urls = [
      `https://youtu.be/${id}`,
      `https://www.youtube.com/watch?v=${id}&t=3`,
      `https://youtube.com/shorts/${id}`,
      `http://m.youtube.com/watch?v=${id}`,
    ];
    const embeds = new Set(urls.map((u) => U.videoEmbedUrl(u, 'vantrel://app')));
    assert.equal(embeds.size, 1);
    assert.equal(
      [...embeds][0],
      `https://www.youtube-nocookie.com/embed/${id}?rel=0&modestbranding=1&playsinline=1&enablejsapi=1&origin=vantrel%3A%2F%2Fapp`,
    );
    assert.equal(U.videoEmbedUrl('https://www.youtube.com/watch?v=abcde'), null);
    assert.equal(U.videoThumbnailUrl(urls[0]), `https://i.ytimg.com/vi/${id}/hqdefault.jpg`);
  });
  test('the second service: 6 to 12 digits', () => {
    assert.equal(
      U.videoEmbedUrl('https://vimeo.com/video/123456'),
      'https://player.vimeo.com/video/123456?autopause=0',
    );
    assert.equal(
      U.videoEmbedUrl('https://vimeo.com/123456789012'),
      'https://player.vimeo.com/video/123456789012?autopause=0',
    );
    assert.equal(U.videoEmbedUrl('https://vimeo.com/1234567890123'), null);
    assert.equal(U.videoEmbedUrl('ftp://vimeo.com/123456'), null);
    assert.equal(U.videoThumbnailUrl('https://vimeo.com/123456'), '');
  });
  test('protocols', () => {
    const a = U.videoEmbedControl('https://youtu.be/abcdefg');
    assert.deepEqual(JSON.parse(a.hello[0]), { event: 'listening', id: 'abcdefg', channel: 'widget' });
    assert.deepEqual(JSON.parse(a.volume(140)), { event: 'command', func: 'setVolume', args: [100] });
    assert.equal(a.playing('{"info":{"playerState":3}}'), true);
    assert.equal(a.playing({ info: 2 }), false);
    assert.equal(a.playing('not json'), null);
    assert.deepEqual(a.sound({ info: { volume: 33.6, muted: true } }), { level: 34, muted: true });
    const b = U.videoEmbedControl('https://vimeo.com/123456');
    assert.deepEqual(
      b.hello.map((h) => JSON.parse(h).value),
      ['play', 'pause', 'ended', 'volumechange'],
    );
    assert.deepEqual(JSON.parse(b.volume(40)), { method: 'setVolume', value: 0.4 });
    assert.equal(b.playing({ event: 'finish' }), false);
    assert.deepEqual(b.sound({ method: 'getVolume', value: 0.5 }), { level: 50, muted: null });
    assert.equal(U.videoEmbedControl('https://example.com/a.mp4'), null);
  });
});

import {
  ensurePoster,
  cancelPoster,
  cancelAllPosters,
  POSTER_MAX_BYTES,
} from '../../dist-app/src/media/media-video-poster.js';
import { clipErrorText } from '../../dist-app/src/media/media-video.js';

describe('clip stills and errors', () => {
  test('a clip over 96 MiB, or one that has a still, never gets one made', () => {
    const store = { doc: { nodes: {} } };
    assert.equal(POSTER_MAX_BYTES, 100663296);
    assert.equal(ensurePoster(store, { id: 'n1', payload: { bytes: 97 * 1048576 } }, 'blob:x'), false);
    assert.equal(ensurePoster(store, { id: 'n2', payload: { poster: `sha256:${'a'.repeat(64)}` } }, 'blob:x'), false);
    assert.equal(ensurePoster(store, { id: 'n3', payload: {} }, ''), false);
    cancelAllPosters();
  });
  test('a card tries once between board changes, but a try cut short by its interior going away does not count', () => {
    const store = { doc: { nodes: {} } };
    const card = { id: 'n4', payload: {} };
    assert.equal(ensurePoster(store, card, 'blob:x'), true);
    assert.equal(ensurePoster(store, card, 'blob:x'), false);
    cancelPoster('n4');
    assert.equal(ensurePoster(store, card, 'blob:x'), true);
    cancelAllPosters();
  });
  test('error sentences by code and by where the clip comes from', () => {
    assert.equal(clipErrorText(2, 'https://ex.com/a.mp4'), 'That link could not be reached.');
    assert.equal(clipErrorText(2, 'blob:x'), 'That clip could not be read.');
    assert.equal(clipErrorText(4, 'vanasset://localhost/' + 'a'.repeat(64)), 'Vantrel cannot play that clip’s format.');
    assert.match(clipErrorText(4, 'https://ex.com/watch'), /^That link is not a video file\./);
    assert.equal(clipErrorText(3, ''), 'That clip is damaged, or its format cannot be decoded here.');
    assert.equal(clipErrorText(1, ''), 'That clip could not be played.');
  });
});

import { setDoor, door } from '../../dist-app/src/storage/index.js';
import { readMultiVideo, setMultiVideo } from '../../dist-app/src/media/media-transport.js';

describe('several videos at once', () => {
  test('read from the state record, written back with every other key kept', () => {
    let record = { schemaVersion: 1, recents: [{ key: 'k' }], multiVideo: false, mediaZoom: 0.3 };
    let saved = null;
    let held;
    try {
      held = door();
    } catch {
      held = null;
    }
    setDoor({
      state: {
        load: () => ({ ok: true, state: structuredClone(record) }),
        save: (s) => ((saved = s), (record = structuredClone(s)), { ok: true }),
      },
    });
    try {
      assert.equal(readMultiVideo(), false);
      assert.equal(setMultiVideo(true), true);
      assert.deepEqual(saved, { schemaVersion: 1, recents: [{ key: 'k' }], multiVideo: true, mediaZoom: 0.3 });
      assert.equal(readMultiVideo(), true);
      record.multiVideo = false; // Settings writes the record itself
      assert.equal(readMultiVideo(), false);
    } finally {
      setDoor(held);
    }
  });
});
