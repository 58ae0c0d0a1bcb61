// Confirms the quit as the real page does: on quit_requested, invoke quit_application.
const bridge = window.__VANTREL_BRIDGE__;
const report = (name, extra = {}) =>
  bridge.invoke('log_page_problem', { kind: 'e2e', detail: JSON.stringify({ name, ...extra }) });
bridge.listen('quit_requested', async (event) => {
  await report('quit-requested', { payload: event.payload });
  await bridge.invoke('quit_application');
});
report('ready');
