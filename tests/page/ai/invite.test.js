import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {
  renderInvite,
  normalisePolicy,
  setInviteEndpoint,
  inviteEndpoint,
  watchAsked,
  CLAIM_PLACEHOLDER,
} from '../../../dist-app/src/ai/invite.js';
import {
  createReconnectStore,
  cleanReconnectRecord,
  digestHex,
  RECONNECT_STORAGE,
  RECONNECT_SENTENCES,
} from '../../../dist-app/src/ai/reconnect.js';
import { watcherInstructions } from '../../../dist-app/src/ai/portal.js';
import { doorStateView } from '../../../dist-app/src/ai/door-status.js';

function memoryStorage() {
  const map = new Map();
  return {
    map,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
    removeItem: (k) => map.delete(k),
  };
}

describe('the invitation text', () => {
  test('eight sections, a ninth with the watch ending in the watch instructions', () => {
    const base = {
      boardName: 'Roadmap',
      endpoint: 'http://127.0.0.1:8791/mcp',
      policy: { scope: 'board' },
      claim: '  van-claim-abc  ',
    };
    const text = renderInvite(base);
    const titles = text
      .split('\n')
      .filter((l, i, all) => i === 0 || all[i - 1] === '')
      .filter((l) => l === l.toUpperCase() && /[A-Z]/.test(l));
    assert.deepEqual(titles, [
      'VANTREL BOARD — MCP CONNECTION',
      'CONNECT',
      'REGISTER',
      'AFTER REGISTERING',
      'CLAIM — FIRST TURN, BEFORE ANY TASK',
      'RECONNECT',
      'SCOPE',
      'WHAT CAN REFUSE YOU',
    ]);
    assert.ok(text.startsWith('VANTREL BOARD — MCP CONNECTION\nBoard: "Roadmap" — a mind map.'));
    assert.ok(text.includes('\n  url        http://127.0.0.1:8791/mcp\n'));
    assert.ok(text.includes('\n\n  van-claim-abc\n\n- Works once.\n- Up to 135 seconds per call.\n'));
    assert.ok(text.includes('It expires 15 minutes after they copied it.'));
    assert.ok(text.endsWith('None is a permission setting.'));
    const watched = renderInvite({ ...base, watch: true });
    assert.ok(watched.startsWith(text));
    assert.ok(watched.includes("\n\nTHIS INVITE ALSO ASKS YOU TO WATCH THE BOARD'S CHAT\n"));
    assert.ok(watched.endsWith(watcherInstructions({ boardName: 'Roadmap', announce: true })));
  });

  test('the whole text, byte for byte, for a branch not yet chosen with the watch asked', () => {
    const want = fs.readFileSync(new URL('../fixtures/invite-branch-watch.txt', import.meta.url), 'utf8');
    const got = renderInvite({
      boardName: 'Roadmap',
      endpoint: 'http://127.0.0.1:8791/mcp',
      policy: { scope: 'branch', branchId: '' },
      claim: 'van-claim-abc',
      watch: true,
    });
    assert.equal(`${got}\n`, want);
  });

  test('the door lamp: each state its label and hint; any other word is named', () => {
    const cases = [
      ['online', 'on', 'MCP server online', 'An invited AI can reach this board at the address below.'],
      [
        'offline',
        'off',
        'MCP server not running',
        'Nothing is listening, so an invited AI has nothing to connect to. Reopening Vantrel usually starts it.',
      ],
      [
        'taken',
        'off',
        'Another program has the port',
        'Something else on this computer answers on that port, so the board cannot use it. Close whatever is holding it and reopen Vantrel.',
      ],
      ['unknown', 'off', 'Checking…', ''],
      ['starting', 'off', 'MCP server: starting', ''],
      ['', 'off', 'MCP server: unknown', ''],
      [undefined, 'off', 'MCP server: unknown', ''],
      ['toString', 'off', 'MCP server: toString', ''],
    ];
    for (const [word, lamp, label, hint] of cases) assert.deepEqual(doorStateView(word), { lamp, label, hint }, word);
  });

  test('scope sentences, the placeholder, the default board name and braces that are not slots', () => {
    const branch = renderInvite({ boardName: '{scope} {nothing}', policy: { scope: 'branch', branchId: '' } });
    assert.ok(
      branch.includes(
        'only (no branch chosen yet — ask the human which one) and everything under it. Read the rest if you need context; change nothing outside it\n',
      ),
    );
    assert.ok(branch.includes('Board: "{scope} {nothing}"'), 'a value is not filled again');
    assert.ok(branch.includes(`\n  ${CLAIM_PLACEHOLDER}\n`));
    assert.ok(
      renderInvite({ policy: { scope: 'branch', branchId: ' n12 ' } }).includes('\nonly n12 and everything under it.'),
    );
    assert.ok(
      renderInvite({ policy: { scope: 'other' } }).includes(
        '\nthe whole board — every node is yours to read and to change\n',
      ),
    );
    assert.ok(renderInvite({ boardName: '  ' }).includes('Board: "untitled"'));
  });

  test('policies, the endpoint and the watch setting', () => {
    assert.deepEqual(normalisePolicy(null), { scope: 'board', branchId: '' });
    assert.deepEqual(normalisePolicy({ scope: 'board', branchId: 'n1' }), { scope: 'board', branchId: '' });
    assert.deepEqual(normalisePolicy({ scope: 'branch', branchId: ` ${'x'.repeat(80)}` }), {
      scope: 'branch',
      branchId: 'x'.repeat(64),
    });
    const before = inviteEndpoint();
    for (const bad of ['ftp://x', 'http://', 'http:// x', 42, null])
      assert.equal(setInviteEndpoint(bad), before, String(bad));
    assert.equal(setInviteEndpoint('http://127.0.0.1:9000/mcp'), 'http://127.0.0.1:9000/mcp');
    assert.ok(renderInvite({}).includes('url        http://127.0.0.1:9000/mcp'));
    setInviteEndpoint(before);
    assert.equal(watchAsked({ inviteWatch: true }), true);
    assert.equal(watchAsked({ inviteWatch: 'true' }), false);
  });
});

describe('naked keys', () => {
  test('nine minted keep the newest eight; storage holds digests and tails, never a key', async () => {
    const storage = memoryStorage();
    let t = 100;
    const keys = createReconnectStore({ storage: () => storage, now: () => t++ });
    const minted = [];
    for (let i = 0; i < 9; i++) minted.push(await keys.mint(i === 8 ? { scope: 'branch', branchId: 'n7' } : {}));
    assert.ok(minted.every((m) => m.ok && m.durable && /^van-reconnect-[0-9a-f]{48}$/.test(m.key)));
    const list = keys.list();
    assert.equal(list.length, 8);
    assert.equal(list[0].id, 'rec-2');
    assert.deepEqual(list.at(-1), {
      id: 'rec-9',
      tail: minted[8].key.slice(-6),
      scope: 'branch',
      branchId: 'n7',
      mintedAt: 108,
      lastUsedAt: 0,
    });
    assert.ok(list.every((row) => !('hash' in row)));
    const stored = storage.map.get(RECONNECT_STORAGE);
    assert.equal(stored.includes('van-reconnect-'), false);
    for (const m of minted) assert.equal(stored.includes(m.key.slice(14)), false);
    const record = JSON.parse(stored);
    assert.equal(record.seq, 9);
    assert.ok(record.keys.every((k) => /^[0-9a-f]{64}$/.test(k.hash) && k.tail.length === 6));
    assert.equal(record.keys[0].hash, await digestHex(minted[1].key));
    // a new page reads the same record
    const again = createReconnectStore({ storage: () => storage, now: () => 999 });
    const ok = await again.verify(`   ${minted[8].key}\n`);
    assert.deepEqual(ok, { ok: true, id: 'rec-9', policy: { scope: 'branch', branchId: 'n7' } });
    assert.equal(again.list().at(-1).lastUsedAt, 999);
    assert.equal((await again.verify(minted[0].key)).reason, RECONNECT_SENTENCES.unknown);
    assert.equal((await again.verify('van-claim-0011')).reason, RECONNECT_SENTENCES.notNaked);
    assert.equal(again.revoke('rec-9'), true);
    assert.equal(again.revoke('rec-9'), false);
  });

  test('without a digest nothing is made or checked; without storage keys live in memory', async () => {
    const keys = createReconnectStore({ storage: () => null, subtle: null });
    assert.deepEqual(await keys.mint({}), { ok: false, reason: RECONNECT_SENTENCES.noDigestMint });
    assert.equal((await keys.verify('van-reconnect-00')).reason, RECONNECT_SENTENCES.noDigestVerify);
    const memory = createReconnectStore({ storage: () => null });
    const m = await memory.mint({});
    assert.equal(m.durable, false);
    assert.equal((await memory.verify(m.key)).ok, true);
  });

  test('reading is forgiving', () => {
    const h = 'a'.repeat(64);
    assert.deepEqual(cleanReconnectRecord('garbage'), { seq: 0, keys: [] });
    const got = cleanReconnectRecord({
      seq: 'x',
      keys: [
        { id: 'rec-1', hash: h, tail: 'abcdefgh' },
        { id: 3, hash: h },
        { id: 'rec-4', hash: 'short' },
        { id: 'r'.repeat(33), hash: h },
      ],
    });
    assert.equal(got.seq, 1);
    assert.deepEqual(got.keys, [{ id: 'rec-1', hash: h, tail: 'cdefgh', scope: 'board', mintedAt: 0, lastUsedAt: 0 }]);
  });
});
