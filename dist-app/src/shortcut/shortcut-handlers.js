// The shortcut service's handlers: registering one for a command, running it (a handler that
// fails is recorded, never thrown into the page), and the held commands, which publish on the
// bus while their key is down. Each is handed the service's state record.

import { recordFault } from '../app/registry.js';
import { hasBus, isHeld } from './shortcut-bindings.js';

export function register(s, id, handler) {
  if (!s.lookup(id)) throw new Error(`shortcuts.register: "${id}" is not a registry command`);
  if (s.handlers.has(id)) throw new Error(`shortcuts.register: "${id}" already has a handler`);
  if (typeof handler !== 'function') throw new Error(`shortcuts.register: handler for "${id}" is not a function`);
  s.handlers.set(id, handler);
  return function unregister() {
    if (s.handlers.get(id) === handler) s.handlers.delete(id);
  };
}

function call(s, id, handler, arg) {
  try {
    handler(arg);
  } catch (error) {
    recordFault('shortcuts.handler', error, { line: `shortcuts: the handler of "${id}" failed`, console: s.say });
  }
}

export function run(s, id, event) {
  const handler = s.handlers.get(id);
  if (!handler) return false;
  call(s, id, handler, event);
  return true;
}

export function setHeld(s, id, on, key) {
  const cmd = s.lookup(id);
  if (!isHeld(cmd) || s.held.has(id) === Boolean(on)) return false;
  const armedBy = on ? key : s.held.get(id);
  if (on) s.held.set(id, key);
  else s.held.delete(id);
  if (hasBus(s)) {
    try {
      s.bus.emit(cmd.rules.event, { held: Boolean(on) });
    } catch (error) {
      recordFault('shortcuts.publish', error, {
        line: `shortcuts: publishing "${cmd.rules.event}" failed`,
        console: s.say,
      });
    }
  }
  const handler = s.handlers.get(id);
  if (handler) call(s, id, handler, { held: Boolean(on), key: armedBy });
  return true;
}

/** Releases every held command armed by `key`; every held command when no key is given. */
export function releaseHeld(s, key) {
  for (const [id, armedBy] of [...s.held]) if (key === undefined || armedBy === key) setHeld(s, id, false);
}

export function bootProblems(s, offers) {
  const lines = [];
  for (const id of Object.keys(s.defaults))
    if (!s.lookup(id)) lines.push(`binding "${id}" resolves to no registry command`);
  for (const id of s.user.keys()) if (!s.lookup(id)) lines.push(`user binding "${id}" resolves to no registry command`);
  for (const id of new Set([...s.handlers.keys(), ...offers.keys()])) {
    if (!s.lookup(id)) lines.push(`handler "${id}" resolves to no registry command`);
  }
  return lines;
}
