// The clip interior: a plate with the still, the page's own video element with the transport
// for a file, or an outside service's player in a sandboxed frame driven through its message
// protocol. Only the active clip plays unless several may; a clip that stands down stops.
import { bindSource, bindPoster, problemLine, createMediaPanel, claimPress } from './media-dom.js';
import { createTransport, readMultiVideo } from './media-transport.js';
import { readVolume, setVolume, onVolume } from './volume.js';
import { videoEmbedUrl, videoEmbedControl, videoThumbnailUrl } from './media-url.js';
import { ensurePoster } from './media-video-poster.js';
import { isStreamUrl } from './media-store.js';

export const PLAY_ASKS = 3;
const DRAG_PX = 4;

const open = new Map(); // nodeId -> standDown
const sounding = new Set();
let active = null;

export function videoStateKey() {
  return 'video';
}

export function activeVideoId() {
  return active;
}

export function liveVideoIds() {
  return [...sounding];
}

export function releaseVideo(nodeId) {
  open.get(nodeId)?.();
  open.delete(nodeId);
  sounding.delete(nodeId);
  if (active === nodeId) active = null;
}

function makeActive(nodeId) {
  active = nodeId;
  if (readMultiVideo()) return;
  for (const [id, standDown] of open) if (id !== nodeId) standDown();
}

const ERRORS = {
  2: (remote) => (remote ? 'That link could not be reached.' : 'That clip could not be read.'),
  3: () => 'That clip is damaged, or its format cannot be decoded here.',
  4: (remote) =>
    remote
      ? 'That link is not a video file. A watch page or a share page is not a clip — paste a direct link to the file itself.'
      : 'Vantrel cannot play that clip’s format.',
};

export function clipErrorText(code, address) {
  const remote = /^https?:/i.test(address ?? '') && !isStreamUrl(address);
  return ERRORS[code] ? ERRORS[code](remote) : 'That clip could not be played.';
}

export function createVideoInterior(ctx) {
  const { store, cardEl } = ctx;
  let node = ctx.node;
  const root = document.createElement('div');
  root.className = 'media-video';
  const stage = document.createElement('div');
  stage.className = 'media-stage';
  const plate = document.createElement('button');
  plate.type = 'button';
  plate.className = 'media-plate';
  plate.title = 'Play this clip';
  plate.setAttribute('aria-label', 'Play this clip');
  const still = document.createElement('img');
  still.alt = '';
  still.draggable = false;
  const cue = document.createElement('span');
  cue.className = 'media-cue';
  cue.textContent = '▶';
  plate.append(still, cue);
  const video = document.createElement('video');
  video.preload = 'metadata';
  video.playsInline = true;
  video.hidden = true;
  stage.append(plate, video);
  const panel = createMediaPanel();
  root.append(stage, panel.root);
  const problem = problemLine(root);
  claimPress(panel.root);

  let address = null;
  let embed = null;
  let control = null;
  let frame = null;
  let playAsks = 0;
  let pendingPlay = false;
  let soundChecked = false;
  let framePlaying = false;
  let transport = null;
  let loop = null;
  let frameButtons = null;

  function paintPlate(posterUrl) {
    const pic = posterUrl || videoThumbnailUrl(address ?? '') || '';
    if (pic) still.src = pic;
    else still.removeAttribute('src');
    plate.classList.toggle('is-bare', !pic);
  }

  function post(message) {
    try {
      frame?.contentWindow?.postMessage(message, control.origin);
    } catch {
      // a frame mid-teardown
    }
  }

  function sendVolume() {
    if (!frame || !control) return;
    const v = readVolume();
    post(control.volume(v.level));
    post(v.muted ? control.mute : control.unMute);
  }

  function paintFrameButtons() {
    if (!frameButtons) return;
    frameButtons.play.textContent = framePlaying ? '❚❚' : '▶';
    frameButtons.play.title = framePlaying ? 'Pause this clip' : 'Play this clip';
    const v = readVolume();
    frameButtons.mute.title = v.muted ? `Unmute this clip — back to ${v.level}%` : 'Mute this clip';
    frameButtons.volume.value = String(v.level);
  }

  function askPlay() {
    if (!frame || !control || playAsks >= PLAY_ASKS) return;
    playAsks += 1;
    post(control.play);
    framePlaying = true;
    paintFrameButtons();
  }

  function onMessage(e) {
    if (!frame || e.source !== frame.contentWindow || e.origin !== control.origin) return;
    const playing = control.playing(e.data);
    if (playing !== null) {
      if (playing) pendingPlay = false;
      if (playing !== framePlaying) framePlaying = playing;
      paintFrameButtons();
    }
    const sound = control.sound(e.data);
    if (sound && !soundChecked) {
      soundChecked = true;
      const v = readVolume();
      if ((sound.level !== null && sound.level !== v.level) || (sound.muted !== null && sound.muted !== v.muted))
        sendVolume();
    }
  }

  function standDown() {
    sounding.delete(node.id);
    if (!video.paused) video.pause();
    if (frame) {
      frame.remove();
      frame = null;
      window.removeEventListener('message', onMessage);
    }
    pendingPlay = false;
    playAsks = 0;
    framePlaying = false;
    paintFrameButtons();
    plate.hidden = false;
    video.hidden = true;
  }

  function showPlayer() {
    makeActive(node.id);
    open.set(node.id, standDown);
    plate.hidden = true;
    if (embed) {
      if (!frame) {
        frame = document.createElement('iframe');
        frame.src = embed;
        frame.title = 'Embedded video player';
        frame.allow = 'autoplay; fullscreen; picture-in-picture; encrypted-media';
        frame.referrerPolicy = 'strict-origin-when-cross-origin';
        frame.loading = 'lazy';
        frame.setAttribute('sandbox', 'allow-scripts allow-same-origin allow-presentation');
        frame.style.border = '0';
        frame.addEventListener('load', () => {
          playAsks = 0;
          soundChecked = false;
          for (const hello of control?.hello ?? []) post(hello);
          sendVolume();
          if (pendingPlay) askPlay();
          else {
            framePlaying = false;
            paintFrameButtons();
          }
        });
        window.addEventListener('message', onMessage);
        stage.append(frame);
      }
      pendingPlay = true;
      askPlay();
      return;
    }
    video.hidden = false;
    transport?.play();
  }

  let down = null;
  plate.addEventListener('pointerdown', (e) => {
    down = { x: e.clientX, y: e.clientY };
  });
  plate.addEventListener('click', (e) => {
    if (down && Math.hypot(e.clientX - down.x, e.clientY - down.y) > DRAG_PX) return;
    e.stopPropagation();
    showPlayer();
  });
  video.addEventListener('play', () => {
    sounding.add(node.id);
    if (video.hidden) {
      makeActive(node.id);
      open.set(node.id, standDown);
      plate.hidden = true;
      video.hidden = false;
    }
  });
  video.addEventListener('pause', () => sounding.delete(node.id));
  video.addEventListener('ended', () => sounding.delete(node.id));
  video.addEventListener('error', () => {
    if (!video.getAttribute('src')) return;
    problem.set(clipErrorText(video.error?.code, address));
  });

  function buildRow() {
    panel.row.replaceChildren();
    transport?.destroy();
    transport = null;
    frameButtons = null;
    panel.root.hidden = false;
    if (embed && control) {
      const play = document.createElement('button');
      play.type = 'button';
      play.className = 'media-seat';
      play.addEventListener('click', (e) => {
        e.stopPropagation();
        pendingPlay = false;
        if (!frame) return showPlayer();
        framePlaying = !framePlaying;
        post(framePlaying ? control.play : control.pause);
        paintFrameButtons();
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
      frameButtons = { play, mute, volume };
      panel.row.append(play, mute, volume);
      paintFrameButtons();
    } else if (embed) {
      panel.root.hidden = true;
    } else {
      transport = createTransport({ media: video, durationMs: node.payload?.durationMs ?? 0 });
      loop = document.createElement('button');
      loop.type = 'button';
      loop.className = 'media-loop';
      loop.textContent = '⟲';
      loop.title = 'Loop this clip';
      loop.setAttribute('aria-pressed', String(video.loop));
      loop.addEventListener('click', (e) => {
        e.stopPropagation();
        video.loop = !video.loop;
        loop.setAttribute('aria-pressed', String(video.loop));
      });
      panel.row.append(transport.root, loop);
    }
  }

  const offVolume = onVolume(() => {
    paintFrameButtons();
    sendVolume();
  });

  let posterUrl = '';
  const source = bindSource(node.payload, (url, reason) => {
    address = url;
    embed = url ? videoEmbedUrl(url, location.origin) : null;
    control = embed ? videoEmbedControl(url) : null;
    buildRow();
    paintPlate(posterUrl);
    problem.set(reason);
    standDown();
    if (!url || embed) {
      video.removeAttribute('src');
      video.load();
    } else {
      video.src = url;
      if (!node.payload?.poster) ensurePoster(store, node, url);
    }
  });
  const poster = bindPoster(node.payload, (url) => {
    posterUrl = url ?? '';
    paintPlate(posterUrl);
  });

  return {
    root,
    update(next, payload) {
      node = next;
      source.refresh(payload);
      poster.refresh(payload);
      transport?.setDuration(payload?.durationMs ?? 0);
    },
    destroy() {
      standDown();
      open.delete(node.id);
      source.stop();
      poster.stop();
      offVolume();
      transport?.destroy();
      video.removeAttribute('src');
      video.load();
      root.remove();
    },
    cardEl,
  };
}
