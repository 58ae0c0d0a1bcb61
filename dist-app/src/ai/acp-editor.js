// The ACP block of the AI settings: which agent program to start and with which arguments,
// saved launches, starting recipes with a search and a Detect sweep, the board door and the
// sign-in, Connect and Disconnect, and a few facts about the connected agent. It reaches the
// seat only through the page bus ("ai-acp-status", "ai-acp-connect", "ai-acp-disconnect").
//
// Every control repaints from the one stored choice and the one seat snapshot, and Detect drives
// the same boxes: the editor is one record (its nodes, what it last showed, whether a sweep runs)
// read and written by the named functions in acp-editor/ (words, nodes, paint, actions).
import { mountSelect } from '../menu/menu-select.js';
import { callNative } from '../storage/desktop.js';
import { nativeBridge } from '../app/native-bridge.js';
import { mountDoorStatus } from './door-status.js';
import { readAcpChoice, writeAcpChoice } from './acp-seat.js';
import {
  ACP_HOME_JETBRAINS,
  ACP_HOME_ZED,
  COPIED_MS,
  DETECT_BUDGET_MS,
  DOOR_CHOICES,
  NONE_SAVED,
  NO_SIGN_IN,
  TYPED,
} from './acp-editor/words.js';
import { buildEditorNodes, makeEl, placeDoorRows } from './acp-editor/nodes.js';
import { paint } from './acp-editor/paint.js';
import {
  changed,
  chooseRecipe,
  chooseSaved,
  connect,
  copyText,
  detect,
  disconnect,
  remove,
  save,
} from './acp-editor/actions.js';

export {
  ACP_HOME_ZED,
  ACP_HOME_JETBRAINS,
  DETECT_BUDGET_MS,
  CLAIM_REPAINT_MS,
  COPIED_MS,
  TYPED,
  NONE_SAVED,
  NO_SIGN_IN,
  ACP_RECIPES,
  signInHint,
  factLines,
  matchingRecipes,
  recipesHint,
} from './acp-editor/words.js';

function mountSelects(e) {
  const { savedMount, recipeMount, boardMount, signInMount } = e.ui;
  return {
    saved: mountSelect({
      mount: savedMount,
      label: 'Saved connections',
      options: [{ id: NONE_SAVED, label: 'None chosen' }],
      value: NONE_SAVED,
      onChange: ({ id }) => chooseSaved(e, id),
    }),
    recipe: mountSelect({
      mount: recipeMount,
      label: 'Recipes',
      options: [{ id: TYPED, label: 'Typed by hand' }],
      value: TYPED,
      onChange: ({ id }) => chooseRecipe(e, id),
    }),
    board: mountSelect({
      mount: boardMount,
      label: 'Board door',
      options: DOOR_CHOICES,
      value: 'none',
      onChange: ({ id }) => changed(e, { board: id }),
    }),
    signIn: mountSelect({
      mount: signInMount,
      label: 'Sign-in',
      options: [{ id: NO_SIGN_IN, label: 'None' }],
      value: NO_SIGN_IN,
      onChange: ({ id }) => changed(e, { authMethod: id === NO_SIGN_IN ? '' : id }),
    }),
  };
}

// The door's address, once known, fills an empty box and the stored choice.
function fillAddress(e, address) {
  const { doorBox } = e.ui;
  if (typeof address !== 'string' || address.trim() === '') return;
  doorBox.placeholder = address.trim();
  if (doorBox.value.trim() === '') {
    doorBox.value = address.trim();
    writeAcpChoice({ boardUrl: address.trim() });
  }
}

function loadBoxes(e) {
  const choice = readAcpChoice();
  e.ui.programBox.value = choice.command;
  e.ui.argsBox.value = choice.args;
  e.ui.doorBox.value = choice.boardUrl;
}

function askAddress(e) {
  if (!e.desktop) return;
  Promise.resolve()
    .then(() => e.call('board_door_address', {}))
    .then((address) => fillAddress(e, address))
    .catch(() => {});
}

function notice(e, text, kind) {
  e.store?.emit?.('notice', { text, kind });
}

function wire(e) {
  const { whatBtn, explain, copyHomes, programBox, argsBox, doorBox, nameBox, searchBox, copyDoor } = e.ui;
  whatBtn.addEventListener('click', () => {
    explain.hidden = !explain.hidden;
    paint(e);
  });
  copyHomes.addEventListener('click', () =>
    copyText(e, `https://${ACP_HOME_ZED}\nhttps://${ACP_HOME_JETBRAINS}`).then(
      () => notice(e, 'The two ACP addresses were copied.', 'ok'),
      () => notice(e, 'The clipboard refused the addresses.', 'bad'),
    ),
  );
  programBox.addEventListener('input', () => changed(e, { command: programBox.value }));
  argsBox.addEventListener('input', () => changed(e, { args: argsBox.value }));
  doorBox.addEventListener('input', () => changed(e, { boardUrl: doorBox.value }));
  searchBox.addEventListener('input', () => paint(e));
  for (const b of [programBox, argsBox, doorBox, nameBox, searchBox])
    b.addEventListener('keydown', (event) => event.stopPropagation());
  copyDoor.addEventListener('click', () => {
    copyText(e, doorBox.value.trim() || doorBox.placeholder).then(
      () => {
        copyDoor.textContent = 'Copied';
        setTimeout(() => {
          copyDoor.textContent = 'Copy';
        }, COPIED_MS);
      },
      () => {},
    );
  });
  e.ui.saveBtn.addEventListener('click', () => save(e));
  e.ui.deleteBtn.addEventListener('click', () => remove(e));
  e.ui.detectBtn.addEventListener('click', () => detect(e));
  e.ui.connectBtn.addEventListener('click', () => connect(e));
  e.ui.disconnectBtn.addEventListener('click', () => disconnect(e));
}

export function buildAcpEditor({
  store,
  onChange = () => {},
  doc = globalThis.document,
  desktop = nativeBridge() !== null,
  call = callNative,
  clipboard = () => globalThis.navigator?.clipboard,
  now = () => Date.now(),
  detectBudgetMs = DETECT_BUDGET_MS,
} = {}) {
  const e = {
    store,
    onChange,
    doc,
    desktop,
    call,
    clipboard,
    now,
    detectBudgetMs,
    el: makeEl(doc),
    ui: buildEditorNodes(doc, desktop),
    source: '', // the saved connection the boxes were last filled from
    chosenSaved: '',
    sweeping: false,
    stopAsked: false,
    handshake: null, // {program, mcpHttp} of the last agent seen with capabilities
    repaintTimer: null,
    destroyed: false,
    shownOptions: new Map(),
    shownFacts: '',
  };
  const doorStatus = mountDoorStatus({
    invoke: desktop ? call : null,
    desktop,
    doc,
    onAddress: (address) => fillAddress(e, address),
  });
  Object.assign(e.ui, placeDoorRows(e.ui, doorStatus));
  e.selects = mountSelects(e);
  wire(e);

  const offClaims = store?.on?.('ai-claim-changed', () => paint(e));
  loadBoxes(e);
  askAddress(e);
  paint(e);

  return {
    el: e.ui.root,
    refresh() {
      loadBoxes(e);
      doorStatus.refresh();
      askAddress(e);
      paint(e);
    },
    destroy() {
      e.destroyed = true;
      offClaims?.();
      for (const select of Object.values(e.selects)) select.destroy();
      if (e.repaintTimer !== null) clearInterval(e.repaintTimer);
      e.repaintTimer = null;
    },
  };
}
