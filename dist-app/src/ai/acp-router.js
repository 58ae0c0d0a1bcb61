// The one seat the chat talks to: it forwards each operation to whichever of the CLI seat and
// the ACP seat is in use, and tells its listeners the snapshot of that seat on every change of
// either.
import { ACP_SEAT_ID } from './acp-seat.js';
import { programNames } from './cli-seat.js';
import { createBus } from '../app/bus.js';

export const NO_STEER_SENTENCE = 'ACP has no way to steer a turn that is already running.';
export const CHOSEN_IN_SETTINGS =
  'This agent’s model and effort are chosen in Settings rather than from the chat, so there is nothing here to change.';

const isLive = (seat) => {
  const phase = seat.snapshot()?.phase;
  return phase === 'running' || phase === 'starting';
};

export function createSeatRouter({ cli, acp } = {}) {
  if (!cli) throw new Error('createSeatRouter needs the CLI seat.');
  if (!acp) throw new Error('createSeatRouter needs the ACP seat.');
  let chosen = 'cli';
  const listeners = createBus({ scope: 'ai.seat-router', line: 'RororedAdi seats: a router listener threw:' });

  function inUse() {
    const pick = chosen === 'acp' ? acp : cli;
    if (isLive(pick)) return pick;
    if (isLive(acp)) return acp;
    return cli;
  }
  const acpInUse = () => inUse() === acp;
  const tell = () => listeners.emit('change', inUse().snapshot());
  const offs = [cli.on(tell), acp.on(tell)];
  // A seat's turn as it happens, heard only from the seat in use.
  for (const seat of [cli, acp])
    offs.push(seat.onStream?.((pieces) => inUse() === seat && listeners.emit('stream', pieces)));

  return {
    activeId: () => (acpInUse() ? ACP_SEAT_ID : 'cli'),
    use(id) {
      chosen = id === ACP_SEAT_ID ? 'acp' : 'cli';
      tell();
    },
    snapshot: () => inUse().snapshot(),
    // What the header shows while nothing runs: the chosen seat, and the ACP seat's own view.
    chosenSnapshot: () => (chosen === 'acp' ? acp : cli).snapshot(),
    acpSnapshot: () => acp.snapshot(),
    on: (fn) => listeners.on('change', fn),
    onStream: (fn) => listeners.on('stream', fn),
    connect: (config) => cli.connect(config),
    disconnect: () => inUse().disconnect(),
    reconnect: () => inUse().reconnect(),
    refresh: () => inUse().refresh(),
    send: (text, options) => inUse().send(text, options),
    stop: () => inUse().stop(),
    async steer(text) {
      if (!acpInUse()) return cli.steer(text);
      return { ok: false, reason: `${NO_STEER_SENTENCE} Use ${programNames()} for steering a turn.` };
    },
    session: () => inUse().session(),
    signIn: (methodId) => (acpInUse() ? acp.signIn(methodId) : cli.signIn()),
    configOptions: () => (acpInUse() ? acp.configOptions() : []),
    async setConfigOption(id, value) {
      if (acpInUse()) return acp.setConfigOption(id, value);
      return { ok: false, reason: CHOSEN_IN_SETTINGS };
    },
    desktop: cli.desktop,
    destroy() {
      for (const off of offs.splice(0)) off?.();
      listeners.clear();
      cli.destroy();
      acp.destroy();
    },
  };
}
