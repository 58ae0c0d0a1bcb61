// A clip from an outside service: its player in a sandboxed frame, driven through the service's
// message protocol (play, pause, volume), with play and volume buttons of our own beside it.
// Each is handed the clip interior's state record.

import { readVolume, setVolume } from '../volume.js';

export const PLAY_ASKS = 3;

function post(v, message) {
  try {
    v.frame?.contentWindow?.postMessage(message, v.control.origin);
  } catch {
    // a frame mid-teardown
  }
}

export function sendVolume(v) {
  if (!v.frame || !v.control) return;
  const level = readVolume();
  post(v, v.control.volume(level.level));
  post(v, level.muted ? v.control.mute : v.control.unMute);
}

export function paintFrameButtons(v) {
  const buttons = v.frameButtons;
  if (!buttons) return;
  buttons.play.textContent = v.framePlaying ? '❚❚' : '▶';
  buttons.play.title = v.framePlaying ? 'Pause this clip' : 'Play this clip';
  const level = readVolume();
  buttons.mute.title = level.muted ? `Unmute this clip — back to ${level.level}%` : 'Mute this clip';
  buttons.volume.value = String(level.level);
}

export function askPlay(v) {
  if (!v.frame || !v.control || v.playAsks >= PLAY_ASKS) return;
  v.playAsks += 1;
  post(v, v.control.play);
  v.framePlaying = true;
  paintFrameButtons(v);
}

// What the service's player says back: whether it plays, and its sound, set to ours once.
export function onFrameMessage(v, e) {
  const { control } = v;
  if (!v.frame || e.source !== v.frame.contentWindow || e.origin !== control.origin) return;
  const playing = control.playing(e.data);
  if (playing !== null) {
    if (playing) v.pendingPlay = false;
    if (playing !== v.framePlaying) v.framePlaying = playing;
    paintFrameButtons(v);
  }
  const sound = control.sound(e.data);
  if (sound && !v.soundChecked) {
    v.soundChecked = true;
    const level = readVolume();
    if ((sound.level !== null && sound.level !== level.level) || (sound.muted !== null && sound.muted !== level.muted))
      sendVolume(v);
  }
}

// The sandboxed frame of the service's player, put on the stage; once loaded it is greeted,
// given our volume and asked to play if a play is pending.
export function openFrame(v) {
  const frame = document.createElement('iframe');
  frame.src = v.embed;
  frame.title = 'Embedded video player';
  frame.allow = 'autoplay; fullscreen; picture-in-picture; encrypted-media';
  frame.referrerPolicy = 'strict-origin-when-cross-origin';
  frame.loading = 'lazy';
  frame.setAttribute('sandbox', 'allow-scripts allow-same-origin allow-presentation');
  frame.style.border = '0';
  frame.addEventListener('load', () => {
    v.playAsks = 0;
    v.soundChecked = false;
    for (const hello of v.control?.hello ?? []) post(v, hello);
    sendVolume(v);
    if (v.pendingPlay) askPlay(v);
    else {
      v.framePlaying = false;
      paintFrameButtons(v);
    }
  });
  v.frame = frame;
  window.addEventListener('message', v.onMessage);
  v.stage.append(frame);
}

// The play, mute and volume controls for a service's player; `showPlayer` opens it.
export function frameButtonsRow(v, showPlayer) {
  const play = document.createElement('button');
  play.type = 'button';
  play.className = 'media-seat';
  play.addEventListener('click', (e) => {
    e.stopPropagation();
    v.pendingPlay = false;
    if (!v.frame) return showPlayer(v);
    v.framePlaying = !v.framePlaying;
    post(v, v.framePlaying ? v.control.play : v.control.pause);
    paintFrameButtons(v);
  });
  const mute = document.createElement('button');
  mute.type = 'button';
  mute.className = 'media-mute';
  mute.textContent = '🔊';
  mute.addEventListener('click', (e) => {
    e.stopPropagation();
    setVolume({ muted: !readVolume().muted });
  });
  const volume = document.createElement('input');
  volume.type = 'range';
  volume.min = '0';
  volume.max = '100';
  volume.setAttribute('aria-label', 'Volume');
  volume.addEventListener('input', () => setVolume({ level: Number(volume.value) }));
  v.frameButtons = { play, mute, volume };
  v.panel.row.append(play, mute, volume);
  paintFrameButtons(v);
}
