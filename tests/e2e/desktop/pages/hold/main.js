// A page whose last changes never reach the disk: on every quit_requested it asks to keep the
// window open and reports the answer; when the hold is refused it confirms the quit.
const bridge = window.__VANTREL_BRIDGE__;
const report = (name, extra = {}) =>
  bridge.invoke('log_page_problem', { kind: 'e2e', detail: JSON.stringify({ name, ...extra }) });
bridge.listen('quit_requested', async () => {
  try {
    await bridge.invoke('quit_hold');
    await report('held');
  } catch (refusal) {
    await report('hold-refused', { code: refusal && refusal.code });
    await bridge.invoke('quit_application');
  }
});
report('ready');
