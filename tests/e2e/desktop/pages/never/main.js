// Hears every quit_requested and never confirms: the watchdog has to end the process.
const bridge = window.__VANTREL_BRIDGE__;
const report = (name, extra = {}) =>
  bridge.invoke('log_page_problem', { kind: 'e2e', detail: JSON.stringify({ name, ...extra }) });
let heard = 0;
bridge.listen('quit_requested', () => report('quit-requested', { n: ++heard }));
report('ready');
