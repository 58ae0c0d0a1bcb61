// The clip interior: a plate with the still, the page's own video element with the transport
// for a file, or an outside service's player in a sandboxed frame driven through its message
// protocol. Only the active clip plays unless several may; a clip that stands down stops.
// The interior is one state record handed to named functions; the service's player is driven
// from video/embed.js.
import { bindSource, bindPoster, problemLine, createMediaPanel, claimPress } from './media-dom.js';
import { createTransport, readMultiVideo } from './media-transport.js';
import { onVolume } from './volume.js';
import { videoEmbedUrl, videoEmbedControl, videoThumbnailUrl } from './media-url.js';
import { ensurePoster } from './media-video-poster.js';
import { isStreamUrl } from './media-store.js';

import { askPlay, frameButtonsRow, onFrameMessage, openFrame, paintFrameButtons, sendVolume } from './video/embed.js';

export { PLAY_ASKS } from './video/embed.js';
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

function element(tag, className) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  return el;
}

// The interior's state record, with its elements: the plate with the still and the play cue,
// the page's video element, and the panel below them.
function makeVideoRecord(ctx) {
  const v = {
    store: ctx.store,
    node: ctx.node,
    root: element('div', 'media-video'),
    stage: element('div', 'media-stage'),
    plate: element('button'),
    still: element('img'),
    video: element('video'),
    panel: createMediaPanel(),
    address: null,
    embed: null,
    control: null,
    frame: null,
    playAsks: 0,
    pendingPlay: false,
    soundChecked: false,
    framePlaying: false,
    transport: null,
    loop: null,
    frameButtons: null,
    down: null,
    posterUrl: '',
  };
  const { plate, still, video, stage, root, panel } = v;
  plate.type = 'button';
  plate.className = 'media-plate';
  plate.title = 'Play this clip';
  plate.setAttribute('aria-label', 'Play this clip');
  still.alt = '';
  still.draggable = false;
  const cue = element('span', 'media-cue');
  cue.textContent = '▶';
  plate.append(still, cue);
  video.preload = 'metadata';
  video.playsInline = true;
  video.hidden = true;
  stage.append(plate, video);
  root.append(stage, panel.root);
  v.problem = problemLine(root);
  claimPress(panel.root);
  v.onMessage = (e) => onFrameMessage(v, e);
  return v;
}

function paintPlate(v) {
  const pic = v.posterUrl || videoThumbnailUrl(v.address ?? '') || '';
  if (pic) v.still.src = pic;
  else v.still.removeAttribute('src');
  v.plate.classList.toggle('is-bare', !pic);
}

function standDown(v) {
  const { video } = v;
  sounding.delete(v.node.id);
  if (!video.paused) video.pause();
  if (v.frame) {
    v.frame.remove();
    v.frame = null;
    window.removeEventListener('message', v.onMessage);
  }
  v.pendingPlay = false;
  v.playAsks = 0;
  v.framePlaying = false;
  paintFrameButtons(v);
  v.plate.hidden = false;
  video.hidden = true;
}

// This clip becomes the active one; the others stand down unless several may play.
function takeStage(v) {
  makeActive(v.node.id);
  open.set(v.node.id, () => standDown(v));
}

function showPlayer(v) {
  takeStage(v);
  v.plate.hidden = true;
  if (v.embed) {
    if (!v.frame) openFrame(v);
    v.pendingPlay = true;
    askPlay(v);
    return;
  }
  v.video.hidden = false;
  v.transport?.play();
}

function wirePlayer(v) {
  const { plate, video } = v;
  plate.addEventListener('pointerdown', (e) => {
    v.down = { x: e.clientX, y: e.clientY };
  });
  plate.addEventListener('click', (e) => {
    if (v.down && Math.hypot(e.clientX - v.down.x, e.clientY - v.down.y) > DRAG_PX) return;
    e.stopPropagation();
    showPlayer(v);
  });
  video.addEventListener('play', () => {
    sounding.add(v.node.id);
    if (video.hidden) {
      takeStage(v);
      plate.hidden = true;
      video.hidden = false;
    }
  });
  video.addEventListener('pause', () => sounding.delete(v.node.id));
  video.addEventListener('ended', () => sounding.delete(v.node.id));
  video.addEventListener('error', () => {
    if (!video.getAttribute('src')) return;
    v.problem.set(clipErrorText(video.error?.code, v.address));
  });
}

// A file's row: the transport and the loop switch.
function fileRow(v) {
  const { video } = v;
  v.transport = createTransport({ media: video, durationMs: v.node.payload?.durationMs ?? 0 });
  const loop = element('button');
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
  v.loop = loop;
  v.panel.row.append(v.transport.root, loop);
}

function buildRow(v) {
  const { panel } = v;
  panel.row.replaceChildren();
  v.transport?.destroy();
  v.transport = null;
  v.frameButtons = null;
  panel.root.hidden = false;
  if (v.embed && v.control) frameButtonsRow(v, showPlayer);
  else if (v.embed) panel.root.hidden = true;
  else fileRow(v);
}

// A new address for the clip: a service's player or a file, the row to match, and a still made
// for a file that has none.
function takeAddress(v, url, reason) {
  const { video, node } = v;
  v.address = url;
  v.embed = url ? videoEmbedUrl(url, location.origin) : null;
  v.control = v.embed ? videoEmbedControl(url) : null;
  buildRow(v);
  paintPlate(v);
  v.problem.set(reason);
  standDown(v);
  if (!url || v.embed) {
    video.removeAttribute('src');
    video.load();
  } else {
    video.src = url;
    if (!node.payload?.poster) ensurePoster(v.store, node, url);
  }
}

export function createVideoInterior(ctx) {
  const { cardEl } = ctx;
  const v = makeVideoRecord(ctx);
  wirePlayer(v);
  const offVolume = onVolume(() => {
    paintFrameButtons(v);
    sendVolume(v);
  });
  const source = bindSource(v.node.payload, (url, reason) => takeAddress(v, url, reason));
  const poster = bindPoster(v.node.payload, (url) => {
    v.posterUrl = url ?? '';
    paintPlate(v);
  });

  return {
    root: v.root,
    update(next, payload) {
      v.node = next;
      source.refresh(payload);
      poster.refresh(payload);
      v.transport?.setDuration(payload?.durationMs ?? 0);
    },
    destroy() {
      standDown(v);
      open.delete(v.node.id);
      source.stop();
      poster.stop();
      offVolume();
      v.transport?.destroy();
      v.video.removeAttribute('src');
      v.video.load();
      v.root.remove();
    },
    cardEl,
  };
}
