// The transport row shared by clips and voice notes: play, seek, time, mute, volume and speed,
// the one-player rule, and the page-wide "several videos at once" choice.
import { door } from '../storage/index.js';
import { readSpeed, setSpeed, onSpeed, applySpeed, speedLabel, speedAtFraction, fractionOfSpeed } from './speed.js';
import { readVolume, setVolume, onVolume, applyVolume } from './volume.js';
import { durationLabel } from './media-dom.js';
import { icon } from '../chrome/chrome-icons.js';

function stateDoor() {
  try {
    return door().state;
  } catch {
    return null;
  }
}

// Read from the state record whenever a clip starts, so a change made in Settings (which writes
// the record itself) holds at once; kept in memory when the record cannot be read or written.
let multi = true;

export function readMultiVideo() {
  try {
    const stored = stateDoor()?.load()?.state?.multiVideo;
    if (typeof stored === 'boolean') multi = stored;
  } catch {
    // the value in memory stands
  }
  return multi;
}

// Keeps every other key of the state record as it is.
export function setMultiVideo(on) {
  multi = on === true;
  try {
    const keeper = stateDoor();
    const loaded = keeper?.load();
    if (loaded?.ok) keeper.save({ ...loaded.state, multiVideo: multi });
  } catch {
    // held in memory for this page life
  }
  return multi;
}

const transports = new Set();
let lastPlayed = null;

export function stopAllPlayback() {
  try {
    lastPlayed?.media?.pause();
  } catch {
    // an element already gone
  }
}

onSpeed((v) => {
  for (const t of transports) applySpeed(t.media, v);
});
onVolume((v) => {
  for (const t of transports) applyVolume(t.media, v);
});

// A press and every move until release map the pointer to 0..1 of the rail's width.
export function dragRail(el, apply, refuse = () => false) {
  const at = (e) => {
    const r = el.getBoundingClientRect();
    return r.width > 0 ? Math.min(1, Math.max(0, (e.clientX - r.left) / r.width)) : 0;
  };
  const down = (e) => {
    if (e.button !== 0 || refuse()) return;
    e.preventDefault();
    e.stopPropagation();
    apply(at(e));
    const move = (m) => apply(at(m));
    const up = () => {
      document.removeEventListener('pointermove', move);
      document.removeEventListener('pointerup', up);
      document.removeEventListener('pointercancel', up);
    };
    document.addEventListener('pointermove', move);
    document.addEventListener('pointerup', up);
    document.addEventListener('pointercancel', up);
  };
  el.addEventListener('pointerdown', down);
  return () => el.removeEventListener('pointerdown', down);
}

// A glyph from the icon set, redrawn only when it changes.
function setGlyph(b, name) {
  if (b.getAttribute('data-glyph') === name) return;
  b.setAttribute('data-glyph', name);
  b.replaceChildren(icon(name, { doc: b.ownerDocument }));
}

function button(cls, glyph, title) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = cls;
  if (glyph) setGlyph(b, glyph);
  b.title = title;
  b.setAttribute('aria-label', title);
  return b;
}

function rail(cls, label) {
  const el = document.createElement('div');
  el.className = `media-rail ${cls}`;
  el.setAttribute('role', 'slider');
  el.setAttribute('aria-label', label);
  el.setAttribute('aria-valuemin', '0');
  el.setAttribute('aria-valuemax', '100');
  el.tabIndex = 0;
  const fill = document.createElement('span');
  fill.className = 'media-rail-fill';
  el.append(fill);
  return {
    el,
    set(fraction) {
      const f = Math.min(1, Math.max(0, Number(fraction) || 0));
      fill.style.width = `${f * 100}%`;
      el.setAttribute('aria-valuenow', String(Math.round(f * 100)));
    },
  };
}

const MEDIA_EVENTS = [
  'play',
  'pause',
  'ended',
  'timeupdate',
  'durationchange',
  'loadedmetadata',
  'seeked',
  'loadstart',
];

export function createTransport({ media, durationMs = 0, idle = false, onRecord = null } = {}) {
  // The transport's state record, also the entry kept in `transports`; the free functions
  // below take it.
  const t = {
    ...buildControls(),
    media,
    onRecord,
    destroyed: false,
    declared: durationMs,
    isIdle: idle,
    recording: false,
    tick: { elapsedMs: 0, level: 0 },
    // A press that comes before the clip's address does is kept and honoured when the address
    // lands: setting a source aborts a play already asked for, so it would be lost.
    waiting: false,
  };
  wireButtons(t);
  const undrag = wireRails(t);
  const onEvent = (e) => onMediaEvent(t, e);
  if (media) {
    for (const ev of MEDIA_EVENTS) media.addEventListener(ev, onEvent);
    applyVolume(media);
    applySpeed(media);
  }
  const offSpeed = onSpeed(() => paint(t));
  const offVolume = onVolume(() => paint(t));
  transports.add(t);
  paint(t);

  return {
    root: t.root,
    media,
    play: () => play(t),
    setIdle(flag) {
      t.isIdle = Boolean(flag);
      if (t.isIdle) t.waiting = false;
      paint(t);
    },
    setRecording(flag) {
      t.recording = Boolean(flag);
      paint(t);
    },
    setRecordTick(next) {
      t.tick = { elapsedMs: Number(next?.elapsedMs) || 0, level: Number(next?.level) || 0 };
      paint(t);
    },
    setDuration(ms) {
      t.declared = Number(ms) || 0;
      paint(t);
    },
    destroy() {
      t.destroyed = true;
      transports.delete(t);
      if (lastPlayed === t) lastPlayed = null;
      if (media) for (const ev of MEDIA_EVENTS) media.removeEventListener(ev, onEvent);
      for (const off of undrag) off();
      offSpeed();
      offVolume();
      t.root.remove();
    },
  };
}

function buildControls() {
  const root = document.createElement('div');
  root.className = 'media-transport';
  const seat = button('media-seat', 'play', 'Play');
  const seek = rail('media-seek', 'Seek');
  const time = document.createElement('span');
  time.className = 'media-time';
  const mute = button('media-mute', 'volume', 'Mute');
  const volume = rail('media-volume', 'Volume');
  const speed = button('media-speed', null, 'Playback speed — normal');
  speed.textContent = speedLabel(readSpeed());
  const speedRail = rail('media-speed-rail', 'Playback speed');
  root.append(seat, seek.el, time, mute, volume.el, speed, speedRail.el);
  return { root, seat, seek, time, mute, volume, speed, speedRail };
}

const lengthOf = (t) => {
  const d = t.media?.duration;
  return Number.isFinite(d) && d > 0 ? d * 1000 : t.declared;
};

function paint(t) {
  const { media, seat, seek, time, isIdle, recording } = t;
  const playing = media && ((!media.paused && !media.ended) || t.waiting);
  if (isIdle && t.onRecord) {
    setGlyph(seat, recording ? 'stop' : 'dot');
    seat.title = recording ? 'Stop and keep this recording' : 'Record';
  } else {
    setGlyph(seat, playing ? 'pause' : 'play');
    seat.title = playing ? 'Pause' : 'Play';
  }
  seat.setAttribute('aria-label', seat.title);
  if (recording) {
    time.textContent = durationLabel(t.tick.elapsedMs);
    seek.set(t.tick.level);
  } else {
    const pos = (media?.currentTime ?? 0) * 1000;
    const len = lengthOf(t);
    time.textContent = len > 0 ? `${durationLabel(pos)} / ${durationLabel(len)}` : durationLabel(pos);
    seek.set(len > 0 ? pos / len : 0);
  }
  paintSound(t);
  t.root.classList.toggle('is-idle', isIdle);
}

// The volume and speed controls, which every transport shares.
function paintSound(t) {
  const { mute, volume, speed, speedRail } = t;
  const vol = readVolume();
  setGlyph(mute, vol.muted ? 'volume-off' : 'volume');
  mute.title = vol.muted ? `Unmute — back to ${vol.level}%` : 'Mute';
  mute.setAttribute('aria-label', mute.title);
  volume.set(vol.muted ? 0 : vol.level / 100);
  const s = readSpeed();
  speed.textContent = speedLabel(s);
  speed.title = s === 1 ? 'Playback speed — normal' : `Playback speed ${speedLabel(s)} — press for normal`;
  speed.setAttribute('aria-label', speed.title);
  speedRail.set(fractionOfSpeed(s));
  for (const el of [mute, speed]) el.disabled = t.isIdle;
}

function play(t) {
  const { media } = t;
  if (!media || t.isIdle) return;
  if (!media.getAttribute('src')) {
    t.waiting = true;
    return;
  }
  t.waiting = false;
  if (lastPlayed && lastPlayed !== t && lastPlayed.media && !lastPlayed.media.paused) {
    const bothVideos = lastPlayed.media.tagName === 'VIDEO' && media.tagName === 'VIDEO';
    if (!(readMultiVideo() && bothVideos)) lastPlayed.media.pause();
  }
  lastPlayed = t;
  const started = media.play();
  if (started && typeof started.catch === 'function') started.catch(() => {});
}

function wireButtons(t) {
  const { seat, mute, speed } = t;
  seat.addEventListener('click', (e) => {
    e.stopPropagation();
    if (t.isIdle && t.onRecord) return t.onRecord();
    const { media } = t;
    if (!media || t.isIdle) return;
    if (t.waiting) t.waiting = false;
    else if (media.paused || media.ended) play(t);
    else media.pause();
    paint(t);
  });
  mute.addEventListener('click', (e) => {
    e.stopPropagation();
    setVolume({ muted: !readVolume().muted });
    paint(t);
  });
  speed.addEventListener('click', (e) => {
    e.stopPropagation();
    setSpeed(1);
    paint(t);
  });
}

// The seek, volume and speed rails; answers what takes their drags away again.
function wireRails(t) {
  return [
    dragRail(
      t.seek.el,
      (f) => {
        const len = lengthOf(t);
        if (t.media && len > 0) t.media.currentTime = (f * len) / 1000;
        paint(t);
      },
      () => t.isIdle || t.recording,
    ),
    dragRail(
      t.volume.el,
      (f) => {
        setVolume({ level: Math.round(f * 100) });
        paint(t);
      },
      () => t.isIdle,
    ),
    dragRail(
      t.speedRail.el,
      (f) => {
        setSpeed(speedAtFraction(f));
        paint(t);
      },
      () => t.isIdle,
    ),
  ];
}

function onMediaEvent(t, e) {
  if (e.type === 'loadedmetadata') {
    applyVolume(t.media);
    applySpeed(t.media);
  }
  if (e.type === 'loadstart' && t.waiting) play(t);
  if (e.type === 'play') lastPlayed = t;
  paint(t);
}
