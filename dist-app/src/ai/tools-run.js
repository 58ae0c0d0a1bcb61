// Running one board tool and writing its journal row: the parts of a wave that the guards, the
// claim holds and the executor all use.
import { READ_TOOLS } from './tools-read.js';
import { EDIT_TOOLS } from './tools-edit.js';

export const IMPLEMENTATIONS = Object.freeze({ ...READ_TOOLS, ...EDIT_TOOLS });

export const cut = (s, n) => (typeof s === 'string' ? s.slice(0, n) : s);

export function say(e) {
  return e && e.message ? e.message : String(e);
}

export function runTool(name, args, ctx) {
  const impl = IMPLEMENTATIONS[name];
  return impl(args, ctx);
}

// A tool run for the executor (`tools`): the board's store and seat go with `ctx`, and a tool
// that throws answers a failure in its words instead.
export function runToolSafely(tools, name, args, ctx) {
  try {
    return runTool(name, args, { store: tools.store, seat: tools.seat, ...ctx });
  } catch (e) {
    return { ok: false, error: `the ${name} action threw: ${cut(say(e), 200)}` };
  }
}

export function titleOf(doc, id) {
  const node = doc?.nodes?.[id];
  return node && typeof node.text === 'string' ? node.text : '';
}

// Rows of a wave's calls wait for its commit (`tools.waveRows`), so a call that ran is
// journalled with the revision after it (`after`), which only the commit knows.
export function journalRow(tools, event) {
  const { journal } = tools;
  if (!journal) return;
  if (tools.waveRows) {
    tools.waveRows.push(event);
    return;
  }
  try {
    journal.append(event);
  } catch {
    // a journal that throws is ignored
  }
}
