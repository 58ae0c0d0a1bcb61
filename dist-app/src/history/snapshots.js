// The retention rule for checkpoints, the one way other code asks for a checkpoint, and the
// confirmation request the panels around the history share.

export const RETENTION = Object.freeze({ maxNamedPoints: 40 });
const CONFIRM_DEFAULT_TITLE = 'Are you sure?';

// Newest first: everything past the cap is the oldest, forgotten and answered so each drop can
// be announced by name.
export function applyRetention(history, policy = RETENTION) {
  const cap =
    Number.isSafeInteger(policy?.maxNamedPoints) && policy.maxNamedPoints >= 0
      ? policy.maxNamedPoints
      : RETENTION.maxNamedPoints;
  const list = typeof history?.list === 'function' ? history.list() : [];
  const dropped = list.slice(cap);
  for (const row of dropped) history.forget(row.id);
  return dropped.map((row) => ({ id: row.id, name: row.name, at: row.at }));
}

export function takeCheckpoint(store, name) {
  if (!store || typeof store.hasListener !== 'function' || !store.hasListener('history-mark')) {
    throw new Error('No checkpoint was taken: the History panel is not mounted, so nothing is listening.');
  }
  store.emit('history-mark', { name });
}

function modalShowing(doc) {
  if (!doc || typeof doc.querySelectorAll !== 'function') return false;
  for (const el of doc.querySelectorAll('.modal-back')) {
    if (el.getAttribute('data-chrome-layer') !== 'utility' && !el.hidden) return true;
  }
  return false;
}

// Asks whoever shows confirmations (the frame listens for "confirm-request"); when nobody has
// answered by the next turn and no modal is showing, the page's own confirm box asks instead.
export function requestConfirm(store, { title, body, danger, okLabel } = {}, win = globalThis.window) {
  const heading = typeof title === 'string' && title !== '' ? title : CONFIRM_DEFAULT_TITLE;
  const text = typeof body === 'string' ? body : '';
  return new Promise((resolve) => {
    let answered = false;
    const answer = (value) => {
      if (answered) return;
      answered = true;
      resolve(value === true);
    };
    const request = { title: heading, body: text, danger: danger === true, resolve: answer };
    if (typeof okLabel === 'string' && okLabel !== '') request.okLabel = okLabel;
    store.emit('confirm-request', request);
    setTimeout(() => {
      if (answered || modalShowing(win?.document)) return;
      let ok = false;
      try {
        ok = typeof win?.confirm === 'function' ? win.confirm(text ? `${heading}\n\n${text}` : heading) : false;
      } catch {
        ok = false;
      }
      answer(ok);
    }, 0);
  });
}
