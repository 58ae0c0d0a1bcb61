// Reports right clicks that reach the page, so a test can tell the click arrived.
const bridge = window.__VANTREL_BRIDGE__;
const report = (name, extra = {}) =>
  bridge.invoke('log_page_problem', { kind: 'e2e', detail: JSON.stringify({ name, ...extra }) });
document.addEventListener('contextmenu', (e) => report('contextmenu', { x: e.clientX, y: e.clientY }));
report('ready', { width: innerWidth, height: innerHeight });
