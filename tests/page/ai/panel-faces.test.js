// What the panel's header says and offers, and how a refusal is told: plain functions of the
// seats' snapshots and the stored choices.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { seatSetup, unlockFace, emptyLogFace, UNLOCK } from '../../../dist-app/src/ai/chat-faces.js';
import { statusLine } from '../../../dist-app/src/ai/seats.js';
import { failureBrief } from '../../../dist-app/src/ai/acp-protocol.js';

test('the seat the header speaks of, and the one-press offer', () => {
  const claude = { id: 'claude', name: 'Claude Code' };
  const cases = [
    // running wins; then a picked ACP agent with its program; then the program last connected
    [{ seat: { phase: 'running', configId: 'acp', configName: 'Scribe' } }, ['acp', 'Scribe']],
    [{ acpChoice: { picked: true, command: '/opt/bin/agent' } }, ['acp', 'the ACP agent “agent”']],
    [{ acpChoice: { picked: true, command: 'agent' }, acp: { configName: 'Scribe' } }, ['acp', 'Scribe']],
    [{ acpChoice: { picked: true, command: '  ' }, program: claude }, ['cli', 'Claude Code']],
    [{ program: claude, seat: { phase: 'exited' } }, ['cli', 'Claude Code']],
    [{}, ['none', '']],
  ];
  for (const [facts, [kind, name]] of cases) {
    const got = seatSetup(facts);
    assert.deepEqual([got.kind, got.name], [kind, name], JSON.stringify(facts));
  }
  assert.deepEqual(unlockFace({ kind: 'none' }, 'idle').label, UNLOCK);
  assert.deepEqual(unlockFace({ kind: 'acp', name: 'Scribe' }, 'exited'), {
    action: 'connect',
    label: 'Connect Scribe',
    title: 'Start Scribe again with what is chosen in Settings.',
  });
  assert.equal(unlockFace({ kind: 'cli', name: 'Codex' }, 'starting').action, 'wait');
});

test('the status line says revoked, and an exit with its own sentence', () => {
  const running = { desktop: true, configured: true, configName: 'Scribe', running: true };
  const revoked = statusLine({ cli: { ...running, claim: 'revoked' } });
  assert.deepEqual(
    [revoked.state, revoked.text],
    ['repair', 'Viraz EZ — Scribe is connected, but its invite to this board was revoked'],
  );
  const exited = statusLine({
    cli: { desktop: true, configured: true, configName: 'Scribe', exit: { reason: 'it crashed' } },
  });
  assert.equal(exited.text, 'Viraz EZ — Scribe exited on its own');
  assert.equal(
    exited.action,
    'it crashed. Press “Connect Scribe” below to start it again. Its last words are in the app log.',
  );
  assert.equal(
    statusLine({ cli: { desktop: true, configured: true, configName: 'Scribe', exit: { code: null } } }).action,
    'Press “Connect Scribe” below to start it again. Its last words are in the app log.',
  );
});

test('a refusal told in one short sentence, the whole text kept for Details', () => {
  const stack = `The agent could not carry that out. (the agent's program ended (exit code 1); its last error output: file:///x.mjs:3\n    at Module._compile (node:internal)\n    at node:internal/main)`;
  assert.deepEqual(failureBrief(stack), {
    brief: "The agent's program ended (exit code 1).",
    details: stack,
  });
  const missing = 'The agent could not carry that out. (No such file or directory (os error 2))';
  assert.deepEqual(failureBrief(missing), {
    brief: 'There is no program by that name on this machine (program not found).',
    details: missing,
  });
  assert.deepEqual(failureBrief('This program did not complete an ACP handshake.'), {
    brief: 'This program did not complete an ACP handshake.',
    details: '',
  });
  const long = `Something odd happened (${'x'.repeat(300)})`;
  assert.deepEqual(failureBrief(long), { brief: 'Something odd happened.', details: long });
  assert.deepEqual(failureBrief(undefined), { brief: '', details: '' });
});

test('an empty conversation names what unlocks it', () => {
  assert.deepEqual(emptyLogFace(true, { kind: 'cli', name: 'Codex' }, 'Ctrl+Z'), [
    'Ask it to read the board, or to change it.',
    'Every edit it makes is one Ctrl+Z away.',
  ]);
  assert.deepEqual(emptyLogFace(false, { kind: 'none' }), [
    'Connect Helper to unlock chat.',
    'Pick a helper and connect it in Settings.',
  ]);
  assert.deepEqual(emptyLogFace(false, { kind: 'cli', name: 'Codex' }), [
    'Connect Codex to unlock chat.',
    'The button below starts it with what is chosen in Settings.',
  ]);
});
