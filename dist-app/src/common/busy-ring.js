// The small busy ring many panels show while they work. The ring shows only
// inside a host marked busy (the sheet keys on data-busy).

/** A ring element with the progressbar role, named for what is going on. */
export function busyRing(what = 'Working', page = globalThis.document) {
  const ring = page.createElement('span');
  ring.className = 'busy-ring';
  ring.setAttribute('role', 'progressbar');
  ring.setAttribute('aria-label', typeof what === 'string' && what ? what : 'Working');
  return ring;
}

/** Marks or unmarks a host as busy. */
export function setBusy(host, on) {
  if (!host) return;
  if (on) host.setAttribute('data-busy', '');
  else host.removeAttribute('data-busy');
}
