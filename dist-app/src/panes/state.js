// The drawer's state and its transitions. Pure: a state is an immutable record
// {open, active, focus, error}; `focus` says what applying it does with the focus (null,
// "pane" or "restore"), `error` is a refusal {reason, key} or null.

import { PANES, drawerPanes, paneByKey } from './registry.js';

const record = (s) => Object.freeze({ open: s.open, active: s.active, focus: s.focus ?? null, error: s.error ?? null });

export function initialDrawerState(panes = PANES) {
  return record({ open: false, active: drawerPanes(panes)[0]?.key ?? null });
}

// The refusal for `key`, or null when it names an available drawer pane.
function refusalFor(key, panes) {
  const pane = typeof key === 'string' ? paneByKey(key, panes) : null;
  if (!pane) return { reason: 'pane_unknown', key: typeof key === 'string' ? key : String(key) };
  if (pane.kind === 'launcher') return { reason: 'pane_launcher', key };
  if (!pane.available) return { reason: 'pane_unavailable', key };
  return null;
}

export function openPane(state, key, panes = PANES) {
  const error = refusalFor(key, panes);
  if (error) return record({ ...state, focus: null, error });
  const changed = !state.open || state.active !== key;
  return record({ open: true, active: key, focus: changed ? 'pane' : null });
}

export function closeDrawer(state) {
  if (!state.open) return state;
  return record({ open: false, active: state.active, focus: 'restore' });
}

/** A tab press: the open pane's own tab closes the drawer, any other opens its pane. */
export function activateTab(state, key, panes = PANES) {
  const error = refusalFor(key, panes);
  if (error) return record({ ...state, focus: null, error });
  return state.open && state.active === key ? closeDrawer(state) : openPane(state, key, panes);
}

export function sameSurface(a, b) {
  return Boolean(a) && Boolean(b) && a.open === b.open && a.active === b.active;
}

/** The sentence for a refusal, naming the pane by its label (an undeclared key in quotes). */
export function refusalText(error, panes = PANES) {
  const key = error && typeof error.key === 'string' ? error.key : String(error?.key ?? '');
  const pane = paneByKey(key, panes);
  const name = pane ? pane.label : `"${key}"`;
  switch (error?.reason) {
    case 'pane_unknown':
      return `There is no ${name} pane in this workspace.`;
    case 'pane_launcher':
      return `${name} is its own panel — its tab toggles it directly.`;
    case 'pane_unavailable':
      return `The ${name} pane is not available in this build.`;
    default:
      return `The ${name} pane could not be opened.`;
  }
}
