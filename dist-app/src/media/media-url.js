// Watch links of the two outside video services: recognising them, their embed and thumbnail
// addresses, and the message protocols their players speak through a sandboxed frame. The
// embed origins must stay in step with the frame sources of the page's content policy.
const FIRST = Object.freeze({
  hosts: new Set([
    'youtube.com',
    'www.youtube.com',
    'm.youtube.com',
    'music.youtube.com',
    'youtu.be',
    'www.youtube-nocookie.com',
    'youtube-nocookie.com',
  ]),
  shortHost: 'youtu.be',
  origin: 'https://www.youtube-nocookie.com',
  thumbs: 'https://i.ytimg.com',
});
const SECOND = Object.freeze({
  hosts: new Set(['vimeo.com', 'www.vimeo.com', 'player.vimeo.com']),
  origin: 'https://player.vimeo.com',
});

function parse(raw) {
  try {
    const url = new URL(String(raw ?? '').trim());
    return url.protocol === 'https:' || url.protocol === 'http:' ? url : null;
  } catch {
    return null;
  }
}

function firstId(url) {
  const host = url.hostname.toLowerCase();
  if (!FIRST.hosts.has(host)) return null;
  const segs = url.pathname.split('/').filter(Boolean);
  let id = null;
  if (host === FIRST.shortHost) id = segs[0] ?? null;
  else if (segs[0] === 'watch') id = url.searchParams.get('v');
  else if (segs[0] === 'shorts' || segs[0] === 'embed') id = segs[1] ?? null;
  return id && /^[A-Za-z0-9_-]{6,20}$/.test(id) ? id : null;
}

function secondId(url) {
  if (!SECOND.hosts.has(url.hostname.toLowerCase())) return null;
  const segs = url.pathname.split('/').filter(Boolean);
  const id = segs.length === 1 ? segs[0] : segs.length === 2 && segs[0] === 'video' ? segs[1] : null;
  return id && /^[0-9]{6,12}$/.test(id) ? id : null;
}

function serviceOf(raw) {
  const url = parse(raw);
  if (!url) return null;
  const a = firstId(url);
  if (a) return { service: 'first', id: a };
  const b = secondId(url);
  if (b) return { service: 'second', id: b };
  return null;
}

export function videoEmbedUrl(raw, origin) {
  const s = serviceOf(raw);
  if (!s) return null;
  if (s.service === 'second') return `${SECOND.origin}/video/${s.id}?autopause=0`;
  const own =
    typeof origin === 'string' && origin !== '' && origin !== 'null' ? `&origin=${encodeURIComponent(origin)}` : '';
  return `${FIRST.origin}/embed/${s.id}?rel=0&modestbranding=1&playsinline=1&enablejsapi=1${own}`;
}

export function videoThumbnailUrl(raw) {
  const s = serviceOf(raw);
  return s && s.service === 'first' ? `${FIRST.thumbs}/vi/${s.id}/hqdefault.jpg` : '';
}

const clampLevel = (v) => Math.min(100, Math.max(0, Math.round(v)));

function readMessage(data) {
  if (typeof data === 'string') {
    try {
      return JSON.parse(data);
    } catch {
      return null;
    }
  }
  return data && typeof data === 'object' ? data : null;
}

function firstControl(id) {
  const cmd = (func, args = []) => JSON.stringify({ event: 'command', func, args });
  return {
    origin: FIRST.origin,
    hello: [JSON.stringify({ event: 'listening', id, channel: 'widget' })],
    play: cmd('playVideo'),
    pause: cmd('pauseVideo'),
    mute: cmd('mute'),
    unMute: cmd('unMute'),
    volume: (level) => cmd('setVolume', [clampLevel(level)]),
    playing(data) {
      const m = readMessage(data);
      if (!m) return null;
      const state =
        typeof m.info === 'number' ? m.info : typeof m.info?.playerState === 'number' ? m.info.playerState : null;
      if (state === null) return null;
      return state === 1 || state === 3;
    },
    sound(data) {
      const m = readMessage(data);
      const info = m?.info;
      if (!info || typeof info !== 'object') return null;
      const hasLevel = typeof info.volume === 'number' && Number.isFinite(info.volume);
      const hasMute = typeof info.muted === 'boolean';
      if (!hasLevel && !hasMute) return null;
      return { level: hasLevel ? clampLevel(info.volume) : null, muted: hasMute ? info.muted : null };
    },
  };
}

function secondControl() {
  const say = (method, value) => JSON.stringify(value === undefined ? { method } : { method, value });
  return {
    origin: SECOND.origin,
    hello: ['play', 'pause', 'ended', 'volumechange'].map((x) => say('addEventListener', x)),
    play: say('play'),
    pause: say('pause'),
    mute: say('setMuted', true),
    unMute: say('setMuted', false),
    volume: (level) => say('setVolume', clampLevel(level) / 100),
    playing(data) {
      const m = readMessage(data);
      if (!m) return null;
      if (m.event === 'play' || m.event === 'playing') return true;
      if (m.event === 'pause' || m.event === 'ended' || m.event === 'finish') return false;
      return null;
    },
    sound(data) {
      const m = readMessage(data);
      if (!m) return null;
      let v = null;
      if (m.event === 'volumechange' && typeof m.data?.volume === 'number') v = m.data.volume;
      else if (m.method === 'getVolume' && typeof m.value === 'number') v = m.value;
      return v === null || !Number.isFinite(v) ? null : { level: clampLevel(v * 100), muted: null };
    },
  };
}

export function videoEmbedControl(raw) {
  const s = serviceOf(raw);
  if (!s) return null;
  return s.service === 'first' ? firstControl(s.id) : secondControl();
}

export const EMBED_ORIGINS = Object.freeze([FIRST.origin, SECOND.origin]);
