// Page storage across runs: reports what the last run left, then leaves one more, then quits
// right away (the write must still survive). When the test put a folder in set-root.txt, that
// folder becomes the projects folder before the quit.
const bridge = window.__VANTREL_BRIDGE__;
const report = (name, extra = {}) =>
  bridge.invoke('log_page_problem', { kind: 'e2e', detail: JSON.stringify({ name, ...extra }) });
const before = localStorage.getItem('vantrel.e2e.runs');
localStorage.setItem('vantrel.e2e.runs', String(Number(before || 0) + 1));
await report('storage', { before });
const root = await fetch('set-root.txt').then(
  (r) => (r.ok ? r.text() : null),
  () => null,
);
if (root) await report('root', { folder: await bridge.invoke('set_store_root', { base: root.trim() }) });
await bridge.invoke('quit_application');
