// One repaint of the ACP block from the stored choice and the seat's snapshot. A repaint writes
// only what changed, so the claim's repaint every second costs next to nothing.
import { readAcpChoice } from '../acp-seat.js';
import { readConnections } from '../acp-connections.js';
import {
  ACP_RECIPES,
  CLAIM_REPAINT_MS,
  DOOR_CHOICES,
  NONE_SAVED,
  NO_SIGN_IN,
  S,
  TYPED,
  factLines,
  live,
  matchingRecipes,
  recipesHint,
  signInHint,
} from './words.js';

// What the seat says of itself, through the bus; null when no assistant is mounted.
export function seatSnapshot(e) {
  const bag = {};
  e.store?.emit?.('ai-acp-status', bag);
  return bag.snapshot ?? null;
}

// A line under a control: its words, its kind, and for the note its lines, tail and details.
export function say(e, target, text, kind = 'good', more = '', { lines = [], tail = '' } = {}) {
  const { note, noteLines, noteTail, detailsText, details } = e.ui;
  target.textContent = text;
  target.classList.toggle('is-bad', kind === 'bad');
  target.dataset.kind = text ? kind : '';
  if (target !== note) return;
  noteLines.replaceChildren(...lines.map((line) => e.el('li', null, line)));
  noteLines.hidden = lines.length === 0;
  noteTail.textContent = tail;
  noteTail.hidden = !tail;
  detailsText.textContent = more;
  details.hidden = !more;
  if (!more) details.open = false;
}

// A select whose menu is open, or whose options did not change, keeps its options.
function setOptions(e, key, options) {
  const select = e.selects[key];
  const text = JSON.stringify(options);
  if (select.snapshot().open || e.shownOptions.get(key) === text) return;
  e.shownOptions.set(key, text);
  select.setOptions(options);
}
export function setValue(e, key, value) {
  const shown = e.selects[key].snapshot();
  if (shown.value === value || shown.open) return;
  e.selects[key].setValue(value);
}
const setText = (node, text) => {
  if (node.textContent !== text) node.textContent = text;
};

function paintFacts(e, snap) {
  const lines = factLines(snap);
  const joined = lines.join('\n');
  if (joined !== e.shownFacts) {
    e.shownFacts = joined;
    e.ui.facts.replaceChildren(...lines.map((line) => e.el('p', null, line)));
  }
  const claim = snap?.boardClaim;
  const ticking = claim === 'offered' || claim === 'held';
  if (ticking && e.repaintTimer === null && !e.destroyed)
    e.repaintTimer = setInterval(() => paint(e), CLAIM_REPAINT_MS);
  if (!ticking && e.repaintTimer !== null) {
    clearInterval(e.repaintTimer);
    e.repaintTimer = null;
  }
}

function paintSaved(e) {
  const connections = readConnections();
  if (e.chosenSaved && !connections.some((c) => c.id === e.chosenSaved)) e.chosenSaved = '';
  setOptions(e, 'saved', [
    { id: NONE_SAVED, label: connections.length ? 'None chosen' : 'Nothing saved yet' },
    ...connections.map((c) => ({ id: c.id, label: c.name })),
  ]);
  setValue(e, 'saved', e.chosenSaved || NONE_SAVED);
  setText(e.ui.saved.hintEl, connections.length ? S.savedHint : S.savedNoneHint);
}

function paintRecipes(e, choice) {
  const { searchBox, matches, recipes } = e.ui;
  const needle = searchBox.value.trim().toLowerCase();
  const found = matchingRecipes(needle);
  matches.replaceChildren(
    ...(needle ? found.map((r) => e.el('p', null, `${r.label} — ${r.command} ${r.args}`.trim())) : []),
  );
  setOptions(e, 'recipe', [{ id: TYPED, label: 'Typed by hand' }, ...found.map((r) => ({ id: r.id, label: r.label }))]);
  const shownRecipe = ACP_RECIPES.find((r) => r.command === choice.command && r.args === choice.args);
  setValue(e, 'recipe', shownRecipe && found.includes(shownRecipe) ? shownRecipe.id : TYPED);
  setText(recipes.hintEl, recipesHint(needle));
}

function paintDoor(e, choice, snap) {
  const { handshake } = e;
  if (snap?.capabilities) e.handshake = { program: choice.command, mcpHttp: snap.capabilities.mcpHttp === true };
  const refusesHttp = snap?.capabilities
    ? snap.capabilities.mcpHttp === false
    : Boolean(handshake && handshake.program && handshake.program === choice.command && handshake.mcpHttp === false);
  setOptions(
    e,
    'board',
    DOOR_CHOICES.map((c) =>
      c.id === 'http' && refusesHttp ? { ...c, disabled: true, reason: S.noHttpReason } : { ...c },
    ),
  );
  const boardWord = choice.board === 'http' ? 'http' : 'none';
  setValue(e, 'board', boardWord);
  setText(e.ui.board.hintEl, refusesHttp && boardWord === 'http' ? S.noHttpHint : S.boardHint);
  e.ui.door.line.hidden = boardWord !== 'http';
}

function paintSignIn(e, choice, snap) {
  const methods = snap?.authMethods ?? [];
  const signOptions = [{ id: NO_SIGN_IN, label: 'None' }, ...methods.map((m) => ({ id: m.id, label: m.name || m.id }))];
  if (choice.authMethod && !methods.some((m) => m.id === choice.authMethod))
    signOptions.push({ id: choice.authMethod, label: `${choice.authMethod} — this agent does not offer it` });
  setOptions(e, 'signIn', signOptions);
  setValue(e, 'signIn', choice.authMethod || NO_SIGN_IN);
  setText(e.ui.signIn.hintEl, signInHint(snap));
}

function paintButtons(e, isLive, wired) {
  const { connectBtn, disconnectBtn, detectBtn, programBox, argsBox, doorBox, nameBox, saveBtn, deleteBtn } = e.ui;
  const { sweeping, stopAsked } = e;
  setText(connectBtn, isLive ? 'Connected' : 'Connect');
  connectBtn.disabled = isLive || sweeping || !wired;
  disconnectBtn.disabled = !isLive || sweeping;
  setText(detectBtn, sweeping ? (stopAsked ? 'Stopping…' : 'Stop detecting') : 'Detect');
  detectBtn.disabled = !sweeping && (isLive || !wired);
  for (const b of [programBox, argsBox, doorBox]) b.disabled = isLive;
  for (const key of ['board', 'recipe', 'saved']) e.selects[key].elements.trigger.disabled = isLive;
  nameBox.disabled = sweeping;
  saveBtn.disabled = sweeping;
  deleteBtn.disabled = isLive || sweeping || !e.chosenSaved;
}

export function paint(e) {
  if (e.destroyed) return;
  const choice = readAcpChoice();
  const snap = seatSnapshot(e);
  const wired = snap !== null;
  const isLive = live(snap);
  e.ui.warning.hidden = wired;
  setText(e.ui.whatBtn, e.ui.explain.hidden ? 'What is ACP?' : 'Hide the explanation');
  paintSaved(e);
  paintRecipes(e, choice);
  paintDoor(e, choice, snap);
  paintSignIn(e, choice, snap);
  paintButtons(e, isLive, wired);
  paintFacts(e, snap);
}
