// Test page: the real page on a board of one card. Whenever the page settles after a change it
// reports where the controls of Settings → Assistant, the ACP block, the Invited AI page and the
// AI panel are on screen, the ACP block's note and what its facts say, the assistant's rows and
// the options of an open list, through the bridge ("e2e" page problems) for the desktop test,
// which can only read the shell log.
import { throughPicker } from './e2e-picker.js';
import { centreOf, openMenuOptions, report, watchPage } from './e2e-kit.js';

const ACP = '[data-block="acp"]';
const WATCH = {
  settings: '[data-chrome-key="menu-settings"]',
  assistantPage: '[data-chrome-key="settings-section:assistant"]',
  invitedPage: '[data-chrome-key="settings-section:desktopai"]',
  provider: '.seat-row[data-field="provider"] .menu-trigger',
  program: `${ACP} [data-acp="program"]`,
  args: `${ACP} [data-acp="args"]`,
  board: `${ACP} [data-acp-row="board"] .menu-trigger`,
  doorBox: `${ACP} [data-acp="door"]`,
  connect: `${ACP} [data-acp="connect"]`,
  revoke: '[data-chrome-key="invite-revoke:inv-1"]',
  settingsClose: '[data-chrome-key="settings-close"]',
  input: '.ai-input',
};
const HELD = 'It claimed the board';
const REVOKED = 'Its invite to this board has been revoked';

(async () => {
  await throughPicker({ create: 'ACP board' });
  let last = '';
  let lastOptions = '';
  const where = () => {
    const p = {};
    for (const [k, sel] of Object.entries(WATCH)) {
      const c = centreOf(document.querySelector(sel));
      if (c) p[k] = [c.x, c.y];
    }
    const rows = [...document.querySelectorAll('.ai-log .ai-row')].map((r) => `${r.dataset.kind}:${r.dataset.state}`);
    const block = document.querySelector(ACP);
    // The shell log keeps 500 characters of a report: texts are cut short.
    const note = (block?.querySelector('.acp-note')?.textContent ?? '').slice(0, 60);
    const facts = block?.querySelector('.acp-facts')?.textContent ?? '';
    const door = (block?.querySelector('[data-acp="door"]')?.value ?? '') === 'http://127.0.0.1:8791/mcp';
    const claim = facts.includes(HELD) ? 'held' : facts.includes(REVOKED) ? 'revoked' : '';
    const program = block?.querySelector('[data-acp="program"]')?.value ?? '';
    const args = block?.querySelector('[data-acp="args"]')?.value ?? '';
    const text = JSON.stringify({ p, rows, note, claim, door, program, args });
    if (text !== last) {
      last = text;
      report('where', { p, rows, note, claim, door, program, args });
    }
    const o = openMenuOptions();
    const optionsText = JSON.stringify(o);
    if (optionsText !== lastOptions) {
      lastOptions = optionsText;
      report('options', { o });
    }
  };
  watchPage(where, { input: true });
  report('ready', {
    board: centreOf(document.querySelector('.board-viewport, #board, .viewport')) ?? { x: 200, y: 500 },
  });
  where();
})();
