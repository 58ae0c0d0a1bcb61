// A native bridge of ours for the voice modules: records every call, answers from a table (a
// function answer may throw or reject, like the native side) and lets a test send events.
export function installVoiceBridge(answers = {}) {
  const calls = [];
  const listeners = new Map();
  const bridge = {
    calls,
    invoke(command, args) {
      calls.push([command, args]);
      const a = answers[command];
      return typeof a === 'function' ? a(args) : Promise.resolve(a ?? null);
    },
    listen(event, fn) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(fn);
      return () => listeners.get(event)?.delete(fn);
    },
    emit(event, payload) {
      for (const fn of listeners.get(event) ?? []) fn({ event, payload });
    },
    named: (command) => calls.filter(([c]) => c === command).map(([, args]) => args),
  };
  globalThis.__VANTREL_BRIDGE__ = bridge;
  return bridge;
}

export function removeVoiceBridge() {
  delete globalThis.__VANTREL_BRIDGE__;
}

export const settle = () => new Promise((resolve) => setImmediate(resolve));
