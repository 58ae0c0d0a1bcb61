// The window shell's bridge to the native side, or null when the page runs without one (a plain
// browser). Looked up at each call: the shell installs it before the page's scripts run.
export function nativeBridge() {
  const b = globalThis.__VANTREL_BRIDGE__;
  return b && typeof b.invoke === 'function' ? b : null;
}
