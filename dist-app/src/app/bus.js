// The page's one way of telling listeners: named events, heard synchronously in the order their
// listeners were added (the table is listeners.js). A listener that throws is recorded in the
// fault registry and the others still run. An event nobody hears is dropped.
import { createListeners } from './listeners.js';
import { recordFault } from './registry.js';

// `scope` names the fault a throwing listener records and `line` the text its console line
// starts with instead of the registry's own (each a text, or a function of the event);
// `console` is the console to write to. `fault(error, event)` replaces the recording altogether.
export function createBus({ scope = (event) => `bus.${event}`, line, fault, console: say } = {}) {
  return createListeners((error, event) => {
    if (fault) {
      fault(error, event);
      return;
    }
    const where = typeof scope === 'function' ? scope(event) : scope;
    recordFault(where, error, { line: typeof line === 'function' ? line(event) : line, console: say });
  });
}
