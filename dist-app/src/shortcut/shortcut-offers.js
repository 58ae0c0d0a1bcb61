// Handler offers: modules offer a handler for a command id before or after the shortcut service
// exists; the live service adopts every offer when it attaches and each later one as it comes.

import { recordFault } from '../app/registry.js';

export const offers = new Map();
let liveService = null;

export const liveOffers = () => liveService;
export function setLiveOffers(service) {
  liveService = service;
}

/**
 * Offers a handler for a command id; the live service (now or once one attaches) calls it.
 * Answers a withdraw function.
 */
export function offerHandler(id, handler) {
  if (offers.has(id)) throw new Error(`shortcuts.offerHandler: "${id}" is already offered`);
  liveService?.adopt(id, handler);
  offers.set(id, handler);
  return function withdraw() {
    if (offers.get(id) !== handler) return;
    offers.delete(id);
    liveService?.drop(id, handler);
  };
}

/**
 * Offers a handler for `owner`'s command; when another owner already answers the id, that is
 * recorded as the owner's fault and nothing is offered. Answers the withdraw function or null.
 */
export function offerOwnHandler(owner, id, handler) {
  try {
    return offerHandler(id, handler);
  } catch (error) {
    recordFault(`${owner}.command`, error, {
      level: 'warn',
      line: [`${owner}: the command "${id}" is answered elsewhere:`, error.message],
    });
    return null;
  }
}

/** The ids handlers are offered for. */
export function offeredHandlerIds() {
  return [...offers.keys()];
}
