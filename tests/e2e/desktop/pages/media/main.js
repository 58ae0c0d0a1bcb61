// Stored media in the real window: the page stores a picture and a WebM clip through the
// bridge, then shows the picture and plays and seeks the clip from their `vanasset` addresses.
const bridge = window.__VANTREL_BRIDGE__;
const report = (name, extra = {}) =>
  bridge.invoke('log_page_problem', { kind: 'e2e', detail: JSON.stringify({ name, ...extra }) });

function base64Of(buffer) {
  const bytes = new Uint8Array(buffer);
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

async function store(file) {
  const bytes = await (await fetch(`assets/${file}`)).arrayBuffer();
  return bridge.invoke('media_store_bytes', { base64: base64Of(bytes) });
}

const within = (ms, promise, what) =>
  Promise.race([promise, new Promise((_, reject) => setTimeout(() => reject(new Error(`${what} timed out`)), ms))]);

try {
  const picture = await store('picture.png');
  const clip = await store('clip.webm');
  await report('stored', { picture: picture.kind, clip: clip.kind, clipMime: clip.mime });

  const url = bridge.assetUrl(picture.assetRef);
  const img = document.createElement('img');
  document.body.append(img);
  await within(
    10000,
    new Promise((resolve, reject) => {
      img.onload = resolve;
      img.onerror = () => reject(new Error('the picture did not load'));
      img.src = url;
    }),
    'the picture',
  );
  await report('picture', { url, width: img.naturalWidth, height: img.naturalHeight });

  const video = document.createElement('video');
  video.muted = true;
  video.width = 320;
  document.body.append(video);
  video.src = bridge.streamUrl(clip.assetRef);
  await within(
    20000,
    new Promise((resolve, reject) => {
      video.onerror = () => reject(new Error(`the clip failed: ${video.error && video.error.code}`));
      const check = () => (video.currentTime > 0.3 ? resolve() : setTimeout(check, 50));
      video.play().then(check, reject);
    }),
    'playing',
  );
  const played = video.currentTime;
  video.pause();
  await within(
    10000,
    new Promise((resolve) => {
      video.onseeked = resolve;
      video.currentTime = 2;
    }),
    'seeking',
  );
  await report('clip', {
    url: video.src.replace(/[0-9a-f]{64}$/, 'HEX').replace(/\/media-[0-9a-f]+\//, '/TOKEN/'),
    played: played > 0.3,
    duration: Math.round(video.duration),
    seekedTo: Math.round(video.currentTime * 10) / 10,
  });
} catch (error) {
  await report('failed', { message: String(error && error.message) });
}
await report('done');
