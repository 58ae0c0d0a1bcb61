// Whether the Desktop-AI MCP server is reachable: a lamp, the state's label, a Refresh button
// and a hint, painted from the native `board_door_status` answer.
import { make, textEl, button } from '../settings/settings-dom.js';

export const DOOR_STATES = Object.freeze({
  online: Object.freeze({
    lamp: 'on',
    label: 'MCP server online',
    hint: 'An invited AI can reach this board at the address below.',
  }),
  offline: Object.freeze({
    lamp: 'off',
    label: 'MCP server not running',
    hint: 'Nothing is listening, so an invited AI has nothing to connect to. Reopening Vantrel usually starts it.',
  }),
  taken: Object.freeze({
    lamp: 'off',
    label: 'Another program has the port',
    hint: 'Something else on this computer answers on that port, so the board cannot use it. Close whatever is holding it and reopen Vantrel.',
  }),
  unknown: Object.freeze({ lamp: 'off', label: 'Checking…', hint: '' }),
});
export const DOOR_ASK_FAILED = 'Vantrel could not be asked about the server just now.';

// The state the last answer gave (any status block's): the copies of an invite or a key read it,
// since they may not await an answer inside the person's click.
let lastWord = 'unknown';
export function lastDoorState() {
  return lastWord;
}

/** The lamp, label and hint of a state word. */
export function doorStateView(word) {
  const state = typeof word === 'string' ? word : '';
  if (Object.hasOwn(DOOR_STATES, state)) return DOOR_STATES[state];
  return { lamp: 'off', label: `MCP server: ${state || 'unknown'}`, hint: '' };
}

export function mountDoorStatus({
  invoke = null,
  onAddress = () => {},
  desktop = invoke !== null,
  doc = globalThis.document,
} = {}) {
  const el = make(doc, 'div', 'door-status', { 'data-door-status': '' });
  const lamp = make(doc, 'span', 'door-lamp', { 'aria-hidden': 'true' });
  const label = textEl(doc, 'span', 'door-label', '');
  const refreshButton = button(doc, 'Refresh', 'door-status-refresh', 'btn btn-quiet');
  const hintEl = textEl(doc, 'p', 'settings-hint door-hint', '');
  el.append(lamp, label, refreshButton, hintEl);
  el.hidden = !desktop;

  function paint(word, hintOverride) {
    const view = doorStateView(word);
    el.dataset.state = typeof word === 'string' && word ? word : 'unknown';
    lamp.dataset.lamp = view.lamp;
    label.textContent = view.label;
    hintEl.textContent = hintOverride ?? view.hint;
    hintEl.hidden = hintEl.textContent === '';
  }

  async function refresh() {
    if (!desktop || !invoke) return 'unknown';
    refreshButton.disabled = true;
    try {
      const answer = await invoke('board_door_status', {});
      const word = typeof answer?.state === 'string' ? answer.state : 'unknown';
      lastWord = word;
      paint(word);
      // only this instance's own server's address is handed on
      if (word === 'online' && typeof answer?.address === 'string') onAddress(answer.address);
      return word;
    } catch {
      paint('unknown', DOOR_ASK_FAILED);
      return 'unknown';
    } finally {
      refreshButton.disabled = false;
    }
  }

  refreshButton.addEventListener('click', () => refresh());
  paint('unknown');
  refresh();
  return { el, refresh };
}
