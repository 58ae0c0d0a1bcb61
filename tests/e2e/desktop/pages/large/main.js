// Large calls through the real bridge; it confirms a quit as the real page does. What it sends
// is named by mode.txt beside it:
//   idle  nothing, for the test to time a plain close
//   keys  calls of 15,000 keys and of 150,000 keys, each timed twice in alternating order; a
//         call naming a key twice; then the 150,000-key call again and again, for the test to
//         interrupt
//   big   one call of about 50 MB, for the test to interrupt
//   junk  the same 50 MB sent the same way, but not a call from its first byte, so the native
//         side refuses it without parsing it: the page's and WebKit's own share of a close
//         during a big call, for the test to compare with
//   order the junk and then the call, each with a call of the quit handshake right behind it,
//         uninterrupted: how each was answered, and which answer came first
//   huge  a Base64 text of 700 MiB to the media store through the bridge, answered with the
//         media store's refusal; the test reads the app's peak memory around it
//   over  calls over their commands' ceilings (lowered for the run) posted straight to the
//         channel, and one under, with their answers
const bridge = window.__VANTREL_BRIDGE__;
const report = (name, extra = {}) =>
  bridge.invoke('log_page_problem', { kind: 'e2e', detail: JSON.stringify({ name, ...extra }) });
bridge.listen('quit_requested', () => bridge.invoke('quit_application'));
const mode = (await (await fetch('mode.txt')).text()).trim();

// A call of `n` keys, timed from send to answer.
async function timedKeys(n) {
  const keys = {};
  for (let i = 0; i < n; i++) keys[`k${i}`] = i;
  const started = performance.now();
  const stamp = await bridge.invoke('build_stamp', keys);
  return { keys, ms: Math.round(performance.now() - started), answered: typeof stamp === 'string' };
}

if (mode === 'idle') await report('idle');

if (mode === 'keys') {
  // A tenth of the call and the whole: a reader linear in the key count takes about ten times as
  // long for the whole call, a quadratic one about a hundred times. Each is timed twice, in
  // alternating order, so the test can take the quickest of each: a busy machine only adds.
  const tenths = [];
  const wholes = [];
  let keys;
  let answered = true;
  for (const n of [15000, 150000, 150000, 15000]) {
    const got = await timedKeys(n);
    (n === 15000 ? tenths : wholes).push(got.ms);
    answered &&= got.answered;
    if (n === 150000) keys = got.keys;
  }
  await report('keys', { wholes, tenths, answered });
  // A page object cannot name a key twice; the raw channel can send such a call.
  const repeated = await window.webkit.messageHandlers.vantrel
    .postMessage('{"name":"log_page_problem","args":{"kind":"e2e","detail":"ran","detail":"ran twice"}}')
    .then(
      (text) => JSON.parse(text),
      (e) => ({ thrown: String(e) }),
    );
  await report('repeated', { answer: repeated });
  await report('looping');
  for (;;) await bridge.invoke('build_stamp', keys);
}

// 48 MB of text and 150,000 keys: about 50 MB to read.
function bigArgs() {
  const keys = {};
  for (let i = 0; i < 150000; i++) keys[`k${i}`] = i;
  return { kind: 'e2e-big', detail: 'x'.repeat(48 * 1000 * 1000), keys };
}

// Sends the 50 MB as a call (`big`) or as the same bytes that are no call (`junk`); answers
// "answered", "refused" or "failed".
function sendBig(kind, args) {
  if (kind === 'big')
    return bridge.invoke('log_page_problem', args).then(
      () => 'answered',
      () => 'refused',
    );
  // What the bridge's invoke does, with one byte in front that no call starts with.
  return window.webkit.messageHandlers.vantrel
    .postMessage(`#${JSON.stringify({ name: 'log_page_problem', args })}`)
    .then(
      (reply) => (JSON.parse(reply).ok === false ? 'refused' : 'answered'),
      () => 'failed',
    );
}

if (mode === 'big' || mode === 'junk') {
  const args = bigArgs();
  await report(`${mode}-sending`);
  const t = performance.now();
  const call = await sendBig(mode, args);
  await report(`${mode}-answered`, { ms: Math.round(performance.now() - t), call });
}

if (mode === 'order') {
  // Right behind each, uninterrupted, a call of the quit handshake; with no close asked for,
  // the native side refuses to hold one and changes nothing.
  const args = bigArgs();
  for (const kind of ['junk', 'big']) {
    const order = [];
    const sent = sendBig(kind, args).finally(() => order.push('call'));
    const probe = bridge
      .invoke('quit_hold')
      .then(
        () => 'held',
        (e) => e?.code ?? String(e),
      )
      .finally(() => order.push('probe'));
    const [call, probeCode] = await Promise.all([sent, probe]);
    await report(`${kind}-order`, { call, probe: probeCode, order });
  }
}

if (mode === 'huge') {
  await report('huge-ready');
  await new Promise((r) => setTimeout(r, 1000));
  const text = 'A'.repeat(700 * 1024 * 1024);
  const t = performance.now();
  const refusal = await bridge.invoke('media_store_bytes', { base64: text }).then(
    () => 'stored',
    (e) => e,
  );
  await report('huge', { ms: Math.round(performance.now() - t), refusal });
}

if (mode === 'over') {
  // The app runs with its large arguments lowered to 1,000,000 characters; these calls, posted
  // straight to the channel as any script of the page could, are over their ceilings.
  const text = 'A'.repeat(2000000);
  const raw = (call) =>
    window.webkit.messageHandlers.vantrel.postMessage(call).then(
      (reply) => JSON.parse(reply),
      (e) => ({ thrown: String(e) }),
    );
  await report('over-media', { answer: await raw('{"name":"media_store_bytes","args":{"base64":"' + text + '"}}') });
  await report('over-write', {
    answer: await raw('{"name":"store_write","args":{"name":"over.txt","text":"' + text + '"}}'),
  });
  await report('over-unnamed', { answer: await raw('{"args":{"text":"' + text + '"},"name":"store_write"}') });
  await report('under', {
    answer: await raw('{"name":"store_write","args":{"name":"under.txt","text":"' + text.slice(0, 900000) + '"}}'),
  });
}
