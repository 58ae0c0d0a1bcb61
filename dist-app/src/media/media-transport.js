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

export function createTransport({ media, durationMs = 0, idle = false, onRecord = null } = {}) {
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

  const self = { root, media, destroyed: false };
  let declared = durationMs;
  let isIdle = idle;
  let recording = false;
  let tick = { elapsedMs: 0, level: 0 };

  const length = () => {
    const d = media?.duration;
    return Number.isFinite(d) && d > 0 ? d * 1000 : declared;
  };

  function paint() {
    const playing = media && ((!media.paused && !media.ended) || waiting);
    if (isIdle && onRecord) {
      setGlyph(seat, recording ? 'stop' : 'dot');
      seat.title = recording ? 'Stop and keep this recording' : 'Record';
    } else {
      setGlyph(seat, playing ? 'pause' : 'play');
      seat.title = playing ? 'Pause' : 'Play';
    }
    seat.setAttribute('aria-label', seat.title);
    if (recording) {
      time.textContent = durationLabel(tick.elapsedMs);
      seek.set(tick.level);
    } else {
      const pos = (media?.currentTime ?? 0) * 1000;
      const len = length();
      time.textContent = len > 0 ? `${durationLabel(pos)} / ${durationLabel(len)}` : durationLabel(pos);
      seek.set(len > 0 ? pos / len : 0);
    }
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
    for (const el of [mute, speed]) el.disabled = isIdle;
    root.classList.toggle('is-idle', isIdle);
  }

  // A press that comes before the clip's address does is kept and honoured when the address
  // lands: setting a source aborts a play already asked for, so it would be lost.
  let waiting = false;
  const unbound = () => !media.getAttribute('src');

  function play() {
    if (!media || isIdle) return;
    if (unbound()) {
      waiting = true;
      return;
    }
    waiting = false;
    if (lastPlayed && lastPlayed !== self && lastPlayed.media && !lastPlayed.media.paused) {
      const bothVideos = lastPlayed.media.tagName === 'VIDEO' && media.tagName === 'VIDEO';
      if (!(readMultiVideo() && bothVideos)) lastPlayed.media.pause();
    }
    lastPlayed = self;
    const started = media.play();
    if (started && typeof started.catch === 'function') started.catch(() => {});
  }

  seat.addEventListener('click', (e) => {
    e.stopPropagation();
    if (isIdle && onRecord) return onRecord();
    if (!media || isIdle) return;
    if (waiting) waiting = false;
    else if (media.paused || media.ended) play();
    else media.pause();
    paint();
  });
  mute.addEventListener('click', (e) => {
    e.stopPropagation();
    setVolume({ muted: !readVolume().muted });
    paint();
  });
  speed.addEventListener('click', (e) => {
    e.stopPropagation();
    setSpeed(1);
    paint();
  });
  const undrag = [
    dragRail(
      seek.el,
      (f) => {
        const len = length();
        if (media && len > 0) media.currentTime = (f * len) / 1000;
        paint();
      },
      () => isIdle || recording,
    ),
    dragRail(
      volume.el,
      (f) => {
        setVolume({ level: Math.round(f * 100) });
        paint();
      },
      () => isIdle,
    ),
    dragRail(
      speedRail.el,
      (f) => {
        setSpeed(speedAtFraction(f));
        paint();
      },
      () => isIdle,
    ),
  ];

  const events = ['play', 'pause', 'ended', 'timeupdate', 'durationchange', 'loadedmetadata', 'seeked', 'loadstart'];
  const onEvent = (e) => {
    if (e.type === 'loadedmetadata') {
      applyVolume(media);
      applySpeed(media);
    }
    if (e.type === 'loadstart' && waiting) play();
    if (e.type === 'play') lastPlayed = self;
    paint();
  };
  if (media) {
    for (const ev of events) media.addEventListener(ev, onEvent);
    applyVolume(media);
    applySpeed(media);
  }
  const offSpeed = onSpeed(paint);
  const offVolume = onVolume(paint);
  transports.add(self);
  paint();

  return {
    root,
    media,
    play,
    setIdle(flag) {
      isIdle = Boolean(flag);
      if (isIdle) waiting = false;
      paint();
    },
    setRecording(flag) {
      recording = Boolean(flag);
      paint();
    },
    setRecordTick(next) {
      tick = { elapsedMs: Number(next?.elapsedMs) || 0, level: Number(next?.level) || 0 };
      paint();
    },
    setDuration(ms) {
      declared = Number(ms) || 0;
      paint();
    },
    destroy() {
      self.destroyed = true;
      transports.delete(self);
      if (lastPlayed === self) lastPlayed = null;
      if (media) for (const ev of events) media.removeEventListener(ev, onEvent);
      for (const off of undrag) off();
      offSpeed();
      offVolume();
      root.remove();
    },
  };
}
