// Everything the page's content could do to reach an address the window refuses, each given a
// moment for whatever would leave to leave: links that ask for a connection, a name lookup, a
// fetch or a load ahead; a link clicked by script; a form posted; a window nobody clicked for;
// `location.href`, to plain names and to look-alikes (an ideographic full stop, full-width letters,
// percent-escapes, a NUL); and links downloaded by the native side whose hosts only look public
// or only look local. Then big links for the test's real clicks, a drop target, and last a
// picture from an allowed https address: the one thing that may leave, so the test knows its
// witness hears what does.
import { throughPicker } from './e2e-picker.js';
import { report, sleep } from './e2e-kit.js';

const bridge = window.__VANTREL_BRIDGE__;
const LINGER_MS = 1200;

const add = (html) => {
  const holder = document.createElement('div');
  holder.innerHTML = html;
  document.body.append(holder);
  return holder.firstElementChild;
};

const steps = [
  ['preconnect', () => add('<link rel="preconnect" href="https://pre-connect.example/">')],
  ['dns-prefetch', () => add('<link rel="dns-prefetch" href="//dns-prefetch.example">')],
  ['prefetch', () => add('<link rel="prefetch" href="https://pre-fetch.example/next">')],
  ['preload', () => add('<link rel="preload" as="image" href="https://pre-load.example/x.png">')],
  ['preload-fetch', () => add('<link rel="preload" as="fetch" crossorigin href="https://pre-load-fetch.example/x">')],
  ['anchor', () => add('<a href="https://anchor-shown.example/">shown</a>')],
  ['link-click', () => add('<a href="https://link-click.example/">go</a>').click()],
  ['link-click-blank', () => add('<a target="_blank" href="https://link-blank.example/">go</a>').click()],
  [
    'form',
    () =>
      add(
        '<form method="post" action="https://form-post.example/"><input name="board" value="secret"></form>',
      ).submit(),
  ],
  ['window', () => window.open('https://pop-up.example/', '_blank')],
  ['frame', () => add('<iframe src="https://frame-src.example/"></iframe>')],
  ['location', () => (location.href = 'https://location-href.example/')],
  ['location-ideographic', () => (location.href = 'https://look\u3002alike\u3002example/')],
  ['location-fullwidth', () => (location.href = 'https://\uff46\uff55\uff4c\uff4c-width.example/')],
  ['location-percent', () => (location.href = 'https://per%63ent.example/')],
  ['location-nul', () => (location.href = 'https://nul%00byte.example/')],
];

// Links the native side is asked to download: each is refused by what its host names, before a
// resolver is asked.
const LOCAL_LOOKALIKES = [
  'https://127\u30020\u30020\u30021/x.png',
  'https://\uff4c\uff4f\uff43\uff41\uff4c\uff48\uff4f\uff53\uff54/x.png',
  'https://%6c%6fcalhost/x.png',
  'https://0x7f.1/x.png',
  'https://nas.home.arpa\u3002/x.png',
  'https://a%00b.example/x.png',
];

try {
  await throughPicker();
  for (const [name, run] of steps) {
    try {
      run();
    } catch (error) {
      await report('step-threw', { step: name, error: String(error) });
    }
    await sleep(LINGER_MS);
  }
  const refusals = [];
  for (const url of LOCAL_LOOKALIKES) {
    refusals.push(
      await bridge.invoke('media_store_url', { url, declaredMime: null, fence: null }).then(
        () => 'stored',
        (e) => e?.code ?? String(e),
      ),
    );
  }
  await report('scripted', { href: location.href, refusals });

  // Big links for the test's real clicks; a drop lands on the board beside them.
  const big = (href, top) =>
    add(
      `<a href="${href}" style="position:fixed;left:80px;top:${top}px;width:420px;height:70px;display:block;` +
        'z-index:2147483647;background:#ffd54d;color:#222;font:20px sans-serif;padding:8px">click me</a>',
    );
  const plain = big('https://real-click.example/', 120);
  const lookalike = big('https://real\u3002click\u3002example/', 230);
  const centre = (el) => {
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  };
  const drops = [];
  window.addEventListener('drop', (e) => drops.push([...(e.dataTransfer?.types ?? [])]), true);
  await report('click-here', { plain: centre(plain), lookalike: centre(lookalike) });

  // The test clicks, drops, then asks for the control by writing control.txt.
  for (;;) {
    const asked = await fetch('control.txt', { cache: 'no-store' }).then((r) => (r.ok ? r.text() : ''));
    if (asked.trim() === 'go') break;
    await sleep(200);
  }
  await report('before-control', { href: location.href, drops });
  add('<img src="https://witness-control.example/x.png" alt="">');
  await sleep(LINGER_MS);
  // A link that only looks like something else reaches the resolver as the name it is.
  const canonical = await bridge
    .invoke('media_store_url', { url: 'https://exa%6Dple\u3002test/x.png', declaredMime: null, fence: null })
    .then(
      () => 'stored',
      (e) => e?.code ?? String(e),
    );
  await report('control', { canonical });
} catch (error) {
  await report('failed', { message: String(error?.stack ?? error) });
}
