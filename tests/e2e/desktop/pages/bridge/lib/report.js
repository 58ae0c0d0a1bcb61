// Reports one result to the test through the shell log (kind "e2e", JSON detail).
export const bridge = window.__VANTREL_BRIDGE__;
export function report(name, extra = {}) {
  return bridge.invoke('log_page_problem', { kind: 'e2e', detail: JSON.stringify({ name, ...extra }) });
}
