// What the Saved Memories section's controls do: select all, delete the ticked notes, open the
// memory browser on this card, and add a note to the card or (after a warning) to each card of
// its branch. Each is handed the section's record; every change is one undo step.

import { addMemory, addMemoryToBranch, planBranchMemory, branchWarning } from '../../ai/memory.js';
import { deleteMemories } from '../../ai/memory-windows.js';
import { refresh } from './view.js';

// Answers whether the list is to be drawn again: not when the branch is gone, the warning is
// declined or nothing was written.
async function addToBranch(m, text) {
  const { store, ui, cardId } = m;
  const plan = planBranchMemory(store.doc, cardId);
  if (!plan.nodeIds.length) {
    ui.notice('That card is no longer on the board.', 'bad');
    return false;
  }
  const yes = await ui.confirm(branchWarning(plan.nodeIds.length));
  if (!yes) return false;
  try {
    const out = addMemoryToBranch(store, plan, { body: text, author: 'human' });
    if (!out.written) {
      ui.notice('That branch is no longer on the board, so nothing was written.', 'bad');
      return false;
    }
    ui.notice(
      `${out.written} ${out.written === 1 ? 'note' : 'notes'} added, one per node in this branch. ${ui.combo} takes all of them back in one step.`,
    );
    m.input.value = '';
  } catch (e) {
    ui.notice(e?.message ?? String(e), 'bad');
  }
  return true;
}

function addToCard(m, text) {
  const { store, ui } = m;
  try {
    addMemory(store, { nodeId: m.cardId, scope: 'node', body: text, author: 'human' });
    ui.notice('Note added. It travels with the project file.');
    m.input.value = '';
  } catch (e) {
    ui.notice(e?.message ?? String(e), 'bad');
  }
}

export function wireMemoryActions(m) {
  const { store, ui } = m;
  m.allTick.addEventListener('change', () => {
    const all = m.shown.every((r) => m.ticked.has(r.id));
    for (const r of m.shown)
      if (all) m.ticked.delete(r.id);
      else m.ticked.add(r.id);
    refresh(m, m.cardId);
  });
  m.bulk.addEventListener('click', async () => {
    await deleteMemories(
      store,
      m.shown.filter((r) => m.ticked.has(r.id)).map((r) => r.id),
      ui,
    );
    refresh(m, m.cardId);
  });
  m.browser.addEventListener('click', () => {
    store.emit('settings-open', { section: 'memories' });
    store.emit('memories-filter', { query: m.cardId });
  });
  m.addButton.addEventListener('click', async () => {
    const text = m.input.value;
    if (m.scope.value === 'branch') {
      if (!(await addToBranch(m, text))) return;
    } else addToCard(m, text);
    refresh(m, m.cardId);
  });
}
