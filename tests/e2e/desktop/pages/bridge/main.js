// Exercises the bridge, the app scheme and the page's confinement from inside the page, and
// reports each finding. The test reads the reports from the shell log.
import { bridge, report } from './lib/report.js';

const outcome = (promise) =>
  promise.then(
    (value) => ({ ok: true, value }),
    (error) => ({
      ok: false,
      error:
        typeof error === 'string' || (error && typeof error === 'object' && !(error instanceof Error))
          ? error
          : String(error),
    }),
  );

async function sha256(buffer) {
  const digest = await crypto.subtle.digest('SHA-256', buffer);
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

// A script that is not in the page as shipped must be refused by the content policy.
const injected = document.createElement('script');
injected.textContent = 'window.injectedScriptRan = true;';
document.body.append(injected);

const descriptor = Object.getOwnPropertyDescriptor(window, '__VANTREL_BRIDGE__');
await report('shape', {
  keys: Object.keys(bridge),
  frozen: Object.isFrozen(bridge),
  writable: descriptor.writable,
  configurable: descriptor.configurable,
  inlineScriptRan: window.inlineScriptRan === true,
  injectedScriptRan: window.injectedScriptRan === true,
  secure: window.isSecureContext,
  subtle: typeof crypto.subtle?.digest === 'function',
  origin: location.origin,
  href: location.href,
});

// One report per call: a shell-log detail holds at most 500 characters.
const calls = {
  wrongCase: () => bridge.invoke('Shell_log_path'),
  trailingBlank: () => bridge.invoke('shell_log_path '),
  missingKey: () => bridge.invoke('log_page_problem', { kind: 'x' }),
  notAnObject: () => bridge.invoke('shell_log_path', [1]),
  value: () => bridge.invoke('shell_log_path'),
  nullArgs: () => bridge.invoke('shell_log_path', null),
};
for (const [name, call] of Object.entries(calls)) await report('call', { call: name, ...(await outcome(call())) });

// Task commands answer from worker threads, in any order: twenty at once all come back.
const taskAnswers = await Promise.all(
  Array.from({ length: 20 }, (_, i) => outcome(bridge.invoke('read_chosen_text', { path: `/nowhere/${i}` }))),
);
await report('tasks', {
  answered: taskAnswers.length,
  allRefusedWithSentences: taskAnswers.every(
    (a) => a.ok === false && typeof a.error === 'string' && a.error.endsWith('.'),
  ),
});

// Events: listeners in order, a throwing one does not stop the rest, unlisten works.
const seen = [];
const off1 = bridge.listen('e2e-event', (e) => seen.push(['first', e.event, e.payload]));
bridge.listen('e2e-event', () => {
  throw new Error('a listener that throws');
});
const off3 = bridge.listen('e2e-event', (e) => seen.push(['third', e.payload.n]));
bridge.__deliver('e2e-event', '{"n":1}');
off1();
off1();
bridge.__deliver('e2e-event', '{"n":2}');
off3();
bridge.__deliver('e2e-event', '{"n":3}');
await report('events', { seen });

// Files of the app scheme: type, exact bytes, CSP header; the test wrote the files.
const files = JSON.parse(await (await fetch('assets/manifest.json')).text());
for (const file of files) {
  const res = await fetch('assets/' + file);
  await report('file', {
    file,
    status: res.status,
    type: res.headers.get('content-type'),
    sha: await sha256(await res.arrayBuffer()),
  });
}
const index = await fetch('index.html');
// The policy in pieces: a report keeps 500 characters.
const csp = index.headers.get('content-security-policy') ?? '';
await report('headers', { type: index.headers.get('content-type') });
for (let at = 0; at < csp.length; at += 400) await report('csp', { at, text: csp.slice(at, at + 400) });
await report('missing', { status: (await fetch('assets/no-such-file.js')).status });

// Confinement: no new windows, no navigation away from the app.
await report('window-open', { opened: window.open('https://example.invalid/') !== null });
location.href = 'https://example.invalid/elsewhere';
await new Promise((r) => setTimeout(r, 800));
location.href = 'file:///etc/hostname';
await new Promise((r) => setTimeout(r, 300));
await report('navigation', { href: location.href });
await report('done');
