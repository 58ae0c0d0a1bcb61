// A page's globals for modules that need only the bridge, the window's events and the
// document's visibility: installed on globalThis for one test, removed after it.

// A bridge that records every call; `answer(name, args)` decides the reply (a value, a promise,
// or a throw).
export function fakeBridge(answer = () => Promise.resolve(null)) {
  const calls = [];
  const bridge = Object.freeze({
    invoke(name, args) {
      calls.push({ name, args });
      return answer(name, args);
    },
    listen() {
      return () => {};
    },
  });
  return { bridge, calls };
}

// Installs the page globals; answers them with `restore`.
export function fakePage({ bridge, hidden = false } = {}) {
  const saved = {};
  for (const key of ['__VANTREL_BRIDGE__', 'document', 'addEventListener', 'removeEventListener', 'dispatchEvent']) {
    saved[key] = Object.getOwnPropertyDescriptor(globalThis, key);
  }
  const win = new EventTarget();
  const doc = new EventTarget();
  doc.hidden = hidden;
  globalThis.document = doc;
  globalThis.addEventListener = win.addEventListener.bind(win);
  globalThis.removeEventListener = win.removeEventListener.bind(win);
  globalThis.dispatchEvent = win.dispatchEvent.bind(win);
  if (bridge) globalThis.__VANTREL_BRIDGE__ = bridge;
  else delete globalThis.__VANTREL_BRIDGE__;
  return {
    win,
    doc,
    restore() {
      for (const [key, desc] of Object.entries(saved)) {
        if (desc) Object.defineProperty(globalThis, key, desc);
        else delete globalThis[key];
      }
    },
  };
}

// An event with the fields of the page's ErrorEvent or PromiseRejectionEvent.
export function pageEvent(type, fields = {}) {
  return Object.assign(new Event(type), fields);
}
