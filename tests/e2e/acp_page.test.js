// The ACP agent on the real page in Chromium through the page host, against the real native ACP
// commands and our SDK fake agent: Settings → Assistant → "ACP agent", the program typed, the
// board's HTTP door chosen, Connect; the agent (named in markup) finds the key in its first
// prompt and claims the board through the Desktop-AI server; a chat turn answers; revoking its
// invite in Settings shows as revoked; Detect over fakes named like its rows, and a Detect
// stopped half way.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ROOT, waitFor } from './lib/page_host.js';
import { openBoard } from './lib/picker.js';
import { openHostAndBrowser } from './lib/host_browser.js';
import { healthOf } from './lib/door.js';
import { ARTIFACTS } from './lib/common.js';

const T = { timeout: 180000 };
const AGENT = path.join(ROOT, 'tests/fakes/acp_agent.mjs');
const FAKE_BIN = path.join(ROOT, 'tests/fakes/acp_detect');
const MARKUP_NAME = '<img src=x onerror=alert(1)>';
const HELD = 'It claimed the board: it holds a live handle, and its board calls will be accepted.';
const REVOKED_START = 'Its invite to this board has been revoked';

describe('the ACP agent on the page in Chromium', () => {
  let run, page, gate;
  before(async () => {
    gate = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-acp-gate-')), 'gate');
    run = await openHostAndBrowser({
      env: {
        PATH: `${FAKE_BIN}:${process.env.PATH}`,
        FAKE_ACP_SCENARIO: 'claim-http,markup-names',
        FAKE_ACP_NAME: MARKUP_NAME,
        FAKE_DETECT_GATE: gate,
        FAKE_ACP_LOG: path.join(path.dirname(gate), 'agent.log'),
      },
    });
    page = await run.browser.newPage();
    page.on('dialog', (d) => {
      throw new Error(`a dialog opened: ${d.message()}`);
    });
    await page.setViewportSize({ width: 1400, height: 1000 });
    await openBoard(page, run.host.url);
    await waitFor(() => healthOf(), 20000, 'the Desktop-AI server');
  });
  after(async () => {
    await run?.host.call('acp_stop', {}).catch(() => {});
    await run?.close();
    fs.rmSync(path.dirname(gate), { recursive: true, force: true });
  });

  const block = '[data-block="acp"]';
  const note = () => page.evaluate((b) => document.querySelector(`${b} .acp-note`).textContent, block);
  const facts = () => page.evaluate((b) => document.querySelector(`${b} .acp-facts`).textContent, block);
  const waitNote = (probe, what, ms = 30000) =>
    waitFor(async () => ((await probe(await note())) ? note() : null), ms, what).catch(async (e) => {
      throw new Error(`${e.message}; the note: ${await note()}`);
    });
  async function pick(triggerSelector, label) {
    await page.click(triggerSelector);
    await page.click(`.menu-surface:not([hidden]) .menu-option:has-text("${label}")`);
  }
  async function openAssistantSettings() {
    await page.click('[data-chrome-key="menu-settings"]');
    await page.click('[data-chrome-key="settings-section:assistant"]');
    await page.waitForSelector('.seat-row[data-field="provider"] .menu-trigger', { state: 'visible' });
  }
  const closeSettings = () => page.click('[data-chrome-key="settings-close"]');

  test('connect with the HTTP door: facts, the claim held, a chat turn, revoked in Settings', T, async () => {
    await openAssistantSettings();
    await pick('.seat-row[data-field="provider"] .menu-trigger', 'ACP agent');
    await page.waitForSelector(block, { state: 'visible' });
    assert.equal(await page.evaluate(() => localStorage.getItem('rororedadi.ai.seat.acp.picked')), 'yes');
    // Only the program row of the CLI seat stays.
    assert.equal(await page.isVisible('.seat-row[data-field="model"]'), false);
    await page.fill(`${block} [data-acp="program"]`, 'node');
    await page.fill(`${block} [data-acp="args"]`, `"${AGENT}"`);
    // A launch kept under a name, then saved again under the same name in other letters.
    const savedNote = () => page.textContent(`${block} .acp-saved-note`);
    await page.fill(`${block} [data-acp="name"]`, 'My Agent');
    await page.click(`${block} [data-acp="save"]`);
    assert.match(await savedNote(), /^Saved as “My Agent”\. It is kept on this machine rather than in this board/);
    await page.fill(`${block} [data-acp="name"]`, 'my agent');
    await page.click(`${block} [data-acp="save"]`);
    assert.match(await savedNote(), /^“my agent” now points at what is in the boxes\./);
    assert.deepEqual(
      JSON.parse(await page.evaluate(() => localStorage.getItem('rororedadi.ai.seat.acp.connections'))),
      [{ id: 'my-agent', name: 'my agent', command: 'node', args: `"${AGENT}"` }],
    );
    await pick(`${block} [data-acp-row="board"] .menu-trigger`, 'The board’s HTTP door');
    await waitFor(
      () => page.evaluate((b) => document.querySelector(`${b} [data-acp="door"]`).value, block),
      10000,
      'the door address',
    );
    assert.equal(
      await page.evaluate(() => localStorage.getItem('rororedadi.ai.seat.acp.boardUrl')),
      'http://127.0.0.1:8791/mcp',
    );
    await page.click(`${block} [data-acp="connect"]`);
    assert.equal(await waitNote((t) => t.endsWith('connected.'), 'the connect'), `${MARKUP_NAME} connected.`);
    await waitFor(async () => (await facts()).includes(HELD), 30000, 'the claim held').catch(async (e) => {
      const said = fs.readFileSync(path.join(path.dirname(gate), 'agent.log'), 'utf8').split('\n');
      throw new Error(
        `${e.message}; the facts: ${await facts()}; the agent: ${said.filter((l) => l.startsWith('#')).join(' | ')}`,
      );
    });
    const shown = await facts();
    assert.ok(shown.startsWith(`${MARKUP_NAME} 0.1.0, speaking ACP version 1.`), shown);
    assert.match(shown, /It offers: pictures, the HTTP board door — not audio, not embedded context/);
    assert.equal(await page.textContent(`${block} [data-acp="connect"]`), 'Connected');
    // Names that hold markup are text: the sign-in menu shows it as written.
    await page.click(`${block} [data-acp-row="sign-in"] .menu-trigger`);
    const signIns = await page.evaluate(() =>
      [...document.querySelectorAll('.menu-surface:not([hidden]) .menu-option')].map((o) => o.textContent),
    );
    assert.ok(signIns.includes('<img src=x onerror=alert(2)>'), JSON.stringify(signIns));
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.querySelectorAll('img[src="x"], b[onmouseover]').length), 0);
    await page.screenshot({ path: path.join(ARTIFACTS, 'acp-page-connected.png') });

    // A chat turn answers through the router.
    await closeSettings();
    await page.mouse.click(5, 450);
    await page.keyboard.press('Control+i');
    await page.waitForSelector('.ai-panel:not([hidden]) .ai-input', { state: 'visible' });
    await page.fill('.ai-panel:not([hidden]) .ai-input', 'hello there');
    await page.keyboard.press('Enter');
    const reply = await waitFor(
      () =>
        page.evaluate(() => {
          const row = [...document.querySelectorAll('.ai-log .ai-row')].find((r) => r.dataset.state === 'answered');
          return row ? row.textContent : null;
        }),
      30000,
      'the answer',
    );
    assert.match(reply, /Hello/);
    // The agent's declared setting is a select beside the box, its names shown as text; a
    // change goes to the agent, which answers with the new current value.
    const knob = '.ai-panel:not([hidden]) .ai-knobs select.ai-knob';
    await page.waitForSelector(knob, { state: 'visible' });
    assert.deepEqual(
      await page.evaluate((k) => {
        const s = document.querySelector(k);
        return [s.value, [...s.options].map((o) => o.textContent), s.querySelectorAll('i, b').length];
      }, knob),
      ['small', ['<i>Small</i>', 'Large'], 0],
    );
    await page.selectOption(knob, 'large');
    await waitFor(
      () => page.evaluate(() => window.vantrel?.ai?.seat?.configOptions?.()[0]?.currentValue === 'large' || null),
      10000,
      'the setting taken',
    );
    await page.screenshot({ path: path.join(ARTIFACTS, 'acp-page-chat.png') });

    // Revoking its invite in Settings → Invited AI shows in the facts within one poll.
    await page.click('[data-chrome-key="menu-settings"]');
    await page.click('[data-chrome-key="settings-section:desktopai"]');
    await page.click('[data-chrome-key="invite-revoke:inv-1"]');
    await page.click('[data-chrome-key="settings-section:assistant"]');
    await waitFor(async () => (await facts()).includes(REVOKED_START), 15000, 'revoked').catch(async (e) => {
      throw new Error(`${e.message}; the facts: ${await facts()}`);
    });
    await page.screenshot({ path: path.join(ARTIFACTS, 'acp-page-revoked.png') });
    // The panel's header says so too, with what it still can do.
    await closeSettings();
    const header = '.ai-panel:not([hidden]) .ai-status-text';
    if (!(await page.isVisible(header))) {
      await page.mouse.click(5, 450);
      await page.keyboard.press('Control+i');
    }
    await waitFor(async () => (await page.textContent(header)).includes('revoked') || null, 10000, 'the header');
    assert.equal(
      await page.textContent(header),
      `Viraz EZ — ${MARKUP_NAME} is connected, but its invite to this board was revoked`,
    );
    assert.match(
      await page.textContent('.ai-panel:not([hidden]) .ai-status-action'),
      /^It can still chat, but not read or change the board\./,
    );
    // Both sentences show whole: the status does not need a scroll of its own.
    assert.ok(
      await page.$eval('.ai-panel:not([hidden]) .ai-status', (s) => s.scrollHeight <= s.clientHeight + 1),
      'the status shows whole',
    );
    await page.screenshot({ path: path.join(ARTIFACTS, 'acp-page-revoked-header.png') });
    await openAssistantSettings();

    await page.click(`${block} [data-acp="disconnect"]`);
    assert.equal(
      await waitNote((t) => t.includes('disconnected'), 'the disconnect'),
      'The ACP agent was disconnected.',
    );
    assert.equal((await run.host.call('acp_status', {})).value.connected, false);
  });

  test('Detect: the first row that answers fills the boxes and is stopped; a sweep stopped half way', T, async () => {
    const invites = () =>
      page.evaluate(() => {
        const bag = {};
        globalThis.vantrel.store.emit('ai-claim-list', bag);
        return bag.rows.length;
      });
    await page.fill(`${block} [data-acp="program"]`, '');
    await page.click(`${block} [data-acp="detect"]`);
    const found = await waitNote((t) => t.includes('answered the protocol'), 'the sweep', 90000);
    assert.equal(
      found,
      `${MARKUP_NAME} answered the protocol, and Detect stopped it again — nothing is connected and nothing was handed the board. Its program and arguments are filled in below; press Connect when you want to start it for real.`,
    );
    assert.equal(await page.inputValue(`${block} [data-acp="program"]`), 'opencode');
    assert.equal(await page.inputValue(`${block} [data-acp="args"]`), 'acp');
    assert.equal(await page.evaluate(() => localStorage.getItem('rororedadi.ai.seat.acp.command')), 'opencode');
    assert.equal((await run.host.call('acp_status', {})).value.connected, false);
    assert.equal(await page.textContent(`${block} [data-acp="connect"]`), 'Connect');
    assert.equal(await invites(), 0);

    fs.writeFileSync(gate, '');
    await page.click(`${block} [data-acp="detect"]`);
    await waitNote((t) => t === 'Trying Qwen Code (2 of 8)…', 'the second row');
    assert.equal(await page.textContent(`${block} [data-acp="detect"]`), 'Stop detecting');
    await page.click(`${block} [data-acp="detect"]`);
    assert.match(await note(), /^Stopping — this waits for the program it is trying now/);
    assert.equal(await page.textContent(`${block} [data-acp="detect"]`), 'Stopping…');
    fs.rmSync(gate);
    const stopped = await waitNote((t) => t.startsWith('You stopped'), 'the stopped sweep');
    assert.equal(
      stopped,
      'You stopped this sweep, so it did not get through the whole list. All 2 it did try were refused for the same reason, so nothing here tells one of them from another.',
    );
    assert.deepEqual(await page.$$eval(`${block} .acp-note-lines li`, (li) => li.map((l) => l.textContent)), [
      'Gemini CLI (gemini --acp) started, but ended before it answered (exit status 0). Run “gemini --acp” in a terminal to see what it says.',
      'Qwen Code (qwen --acp) started, but ended before it answered (exit status 0). Run “qwen --acp” in a terminal to see what it says.',
    ]);
    assert.match(
      await page.textContent(`${block} .acp-note-tail`),
      /^Not tried: OpenCode, Kilo Code, Cursor CLI, Cline CLI, Factory Droid, Junie \(JetBrains\)\. Type the program’s path below/,
    );
    assert.equal(await page.textContent(`${block} [data-acp="detect"]`), 'Detect');
    await page.screenshot({ path: path.join(ARTIFACTS, 'acp-page-detect-stopped.png') });

    // The recipe search lists what matches and counts it in the recipes' hint.
    await page.fill(`${block} [data-acp="search"]`, 'npx');
    assert.deepEqual(
      await page.evaluate(
        (b) => [...document.querySelectorAll(`${b} .acp-matches p`)].map((p) => p.textContent),
        block,
      ),
      [
        'Claude, through the ACP adapter — npx @agentclientprotocol/claude-agent-acp',
        'Codex, through the ACP adapter — npx @agentclientprotocol/codex-acp',
        'GitHub Copilot — npx @github/copilot-language-server --acp',
      ],
    );
    assert.match(
      await page.textContent(`${block} [data-acp-row="recipes"] .acp-hint`),
      /^3 of 11 recipes match “npx”\./,
    );
  });

  test('an agent that cannot take the HTTP door: that choice is disabled, also once it is gone', T, async () => {
    const httpRow = () =>
      page.evaluate(() => {
        const row = [...document.querySelectorAll('.menu-surface:not([hidden]) .menu-option')].find((o) =>
          o.textContent.includes('HTTP door'),
        );
        return row ? { disabled: row.getAttribute('aria-disabled'), title: row.title } : null;
      });
    const boardTrigger = `${block} [data-acp-row="board"] .menu-trigger`;
    await pick(boardTrigger, 'Chat only — no board');
    await page.fill(`${block} [data-acp="program"]`, 'kilo');
    await page.fill(`${block} [data-acp="args"]`, 'acp');
    await page.click(`${block} [data-acp="connect"]`);
    await waitNote((t) => t.endsWith('connected.'), 'the connect');
    await page.click(`${block} [data-acp="disconnect"]`);
    await waitNote((t) => t === 'The ACP agent was disconnected.', 'the disconnect');
    await page.click(boardTrigger);
    assert.deepEqual(await httpRow(), {
      disabled: 'true',
      title: 'This agent says it cannot take an HTTP board door, so it would be handed one it cannot open.',
    });
    await page.keyboard.press('Escape');
    // Another program is another agent: the door is offered again.
    await page.fill(`${block} [data-acp="program"]`, 'opencode');
    await page.click(boardTrigger);
    assert.equal((await httpRow()).disabled, 'false');
    await page.keyboard.press('Escape');
  });
});

// Detect over programs that crash as Node programs do: each one tried is one short sentence on
// the page, and the stacks they printed are only behind "Details".
describe('Detect over programs that crash', () => {
  let run, page;
  before(async () => {
    run = await openHostAndBrowser({
      env: { PATH: `${path.join(ROOT, 'tests/fakes/acp_crash')}:${process.env.PATH}` },
    });
    page = await run.browser.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await openBoard(page, run.host.url);
  });
  after(async () => {
    await run?.close();
  });

  test('one sentence per program, no stack in sight, the stacks behind Details', T, async () => {
    const block = '[data-block="acp"]';
    await page.click('[data-chrome-key="menu-settings"]');
    await page.click('[data-chrome-key="settings-section:assistant"]');
    await page.click('.seat-row[data-field="provider"] .menu-trigger');
    await page.click('.menu-surface:not([hidden]) .menu-option:has-text("ACP agent")');
    await page.waitForSelector(block, { state: 'visible' });
    await page.click(`${block} [data-acp="detect"]`);
    const lead = await waitFor(
      () =>
        page.evaluate((b) => {
          const t = document.querySelector(`${b} .acp-note`).textContent;
          return t.startsWith('None of these') || t.startsWith('Not one') ? t : null;
        }, block),
      90000,
      'the sweep',
    );
    assert.equal(lead, 'None of these answered the protocol.');
    const lines = await page.$$eval(`${block} .acp-note-lines li`, (li) => li.map((l) => l.textContent));
    assert.equal(lines.length, 8);
    assert.deepEqual(lines.slice(0, 2), [
      'Gemini CLI (gemini --acp) started, but ended before it answered (exit status 1). Run “gemini --acp” in a terminal to see what it says.',
      'Qwen Code (qwen --acp) started, but ended before it answered (exit status 1). Run “qwen --acp” in a terminal to see what it says.',
    ]);
    assert.equal(lines[2], 'OpenCode (opencode acp) is not on this machine — install it if you want to use it.');
    // What a person sees: no stack, no file positions, until they open the details.
    const seen = () => page.evaluate((b) => document.querySelector(b).innerText, block);
    const stacky = /\n\s+at |node:internal|Require stack|\^\n/;
    assert.doesNotMatch(await seen(), stacky);
    assert.equal(await page.isVisible(`${block} .acp-details-text`), false);
    await page.screenshot({ path: path.join(ARTIFACTS, 'acp-page-detect-crashed.png') });
    await page.click(`${block} .acp-details summary`);
    const details = await page.textContent(`${block} .acp-details-text`);
    assert.match(details, /^Gemini CLI \(gemini --acp\):\n/);
    assert.match(details, /Cannot find module '\.\/no-such-config\.json'/);
    assert.match(details, /Qwen Code needs an account/);
    assert.match(details, /\n\s+at /);
    await page.screenshot({ path: path.join(ARTIFACTS, 'acp-page-detect-details.png') });
  });
});
