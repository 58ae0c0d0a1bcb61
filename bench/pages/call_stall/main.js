// Sends one call of 50 MB of text when the bench asks (by the title it is given), and says
// through its own title when it sends and when the answer came.
const bridge = window.__VANTREL_BRIDGE__;
const text = 'x'.repeat(50 * 1000 * 1000);
const args = { kind: 'bench', detail: text };
window.sendBig = async () => {
  document.title = 'sending';
  const t = performance.now();
  await bridge.invoke('log_page_problem', args);
  document.title = `answered ${Math.round(performance.now() - t)}`;
};
document.title = 'ready';
