// Large calls through the real bridge; it confirms a quit as the real page does. What it sends
// is named by mode.txt beside it:
//   idle  nothing, for the test to time a plain close
//   keys  a call of 15,000 keys and one of 150,000 keys, timed; a call naming a key twice; then
//         the 150,000-key call again and again, for the test to interrupt
//   big   one call of about 50 MB, for the test to interrupt
const bridge = window.__VANTREL_BRIDGE__;
const report = (name, extra = {}) => bridge.invoke('log_page_problem', { kind: 'e2e', detail: JSON.stringify({ name, ...extra }) });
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
  // A tenth of the call first: a reader linear in the key count takes about ten times as long
  // for the whole call, a quadratic one about a hundred times.
  const tenth = await timedKeys(15000);
  const { keys, ms, answered } = await timedKeys(150000);
  await report('keys', { ms, answered, tenthMs: tenth.ms });
  // A page object cannot name a key twice; the raw channel can send such a call.
  const repeated = await window.webkit.messageHandlers.vantrel
    .postMessage('{"name":"log_page_problem","args":{"kind":"e2e","detail":"ran","detail":"ran twice"}}')
    .then((text) => JSON.parse(text), (e) => ({ thrown: String(e) }));
  await report('repeated', { answer: repeated });
  await report('looping');
  for (;;) await bridge.invoke('build_stamp', keys);
}

if (mode === 'big') {
  // 48 MB of text and 150,000 keys: about 50 MB to read.
  const text = 'x'.repeat(48 * 1000 * 1000);
  const keys = {};
  for (let i = 0; i < 150000; i++) keys[`k${i}`] = i;
  await report('big-sending');
  const t = performance.now();
  await bridge.invoke('log_page_problem', { kind: 'e2e-big', detail: text, keys });
  await report('big-answered', { ms: Math.round(performance.now() - t) });
}
