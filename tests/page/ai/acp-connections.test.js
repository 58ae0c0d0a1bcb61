import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useMemoryStorage } from '../lib/memory-storage.js';
import {
  CONNECTIONS_KEY,
  connectionById,
  deleteConnection,
  readConnections,
  saveConnection,
} from '../../../dist-app/src/ai/acp-connections.js';

const holder = useMemoryStorage(beforeEach, afterEach);
const stored = () => JSON.parse(globalThis.localStorage.getItem(CONNECTIONS_KEY));

describe('saved connections', () => {
  test('the key sits under the seat-choice prefix', () => {
    assert.equal(CONNECTIONS_KEY, 'rororedadi.ai.seat.acp.connections');
  });

  test('ids are made from names and kept when a name is saved again', () => {
    const cases = [
      // [name saved, id expected, replaced]
      ['My Agent', 'my-agent', false],
      ['my agent', 'my-agent', true],
      ['Agent', 'agent', false],
      ['Agent!!', 'agent-2', false],
      ['agent--', 'agent-3', false],
      ['!!!', 'connection', false],
      ['???', 'connection-2', false],
    ];
    for (const [name, id, replaced] of cases) {
      const got = saveConnection({ name, command: ' node ', args: ` a.js "${name}" ` });
      assert.deepEqual(got, { ok: true, reason: '', id, replaced }, name);
    }
    const list = readConnections();
    assert.equal(list.length, 6);
    assert.deepEqual(list[0], { id: 'my-agent', name: 'my agent', command: 'node', args: 'a.js "my agent"' });
    assert.deepEqual(connectionById(' agent-2 ')?.name, 'Agent!!');
  });

  test('names are cut to 60 units without splitting a character', () => {
    const long = 'a'.repeat(70);
    saveConnection({ name: long, command: 'x' });
    assert.equal(readConnections()[0].name, 'a'.repeat(60));
    // A four-byte character straddling the cut is left out whole rather than halved.
    const straddling = 'b'.repeat(59) + '😀tail';
    saveConnection({ name: straddling, command: 'x' });
    const name = readConnections()[1].name;
    assert.equal(name, 'b'.repeat(59));
    assert.equal(name.isWellFormed(), true);
    saveConnection({ name: 'c'.repeat(58) + '😀z', command: 'x' });
    assert.equal(readConnections()[2].name, 'c'.repeat(58) + '😀');
  });

  test('refusals change nothing', () => {
    const cases = [
      [{ name: 'x', command: '  ' }, 'There is no program to save yet. Fill in the Program box first, then save it.'],
      [
        { name: '  ', command: 'node' },
        'Give this connection a name, so you can tell it apart from the others when you open another project.',
      ],
    ];
    for (const [input, reason] of cases) {
      const got = saveConnection(input);
      assert.equal(got.ok, false);
      assert.equal(got.reason, reason);
    }
    assert.equal(globalThis.localStorage.getItem(CONNECTIONS_KEY), null);
  });

  test('what is stored is cleaned, and a value that is not a list reads as none', () => {
    const cases = [
      ['not json', []],
      ['{"id":"a"}', []],
      [
        JSON.stringify([
          { id: ' a ', name: ' A ', command: ' x ', args: 5 },
          { id: 'b', name: '', command: 'x' },
          'nope',
          { id: 'c', name: 'C', command: 'y', args: ' -v ' },
        ]),
        [
          { id: 'a', name: 'A', command: 'x', args: '' },
          { id: 'c', name: 'C', command: 'y', args: '-v' },
        ],
      ],
    ];
    for (const [raw, want] of cases) {
      globalThis.localStorage.setItem(CONNECTIONS_KEY, raw);
      assert.deepEqual(readConnections(), want, raw);
    }
    globalThis.localStorage.setItem(CONNECTIONS_KEY, 'not json');
    assert.equal(saveConnection({ name: 'Fresh', command: 'x' }).ok, true);
    assert.deepEqual(stored(), [{ id: 'fresh', name: 'Fresh', command: 'x', args: '' }]);
  });

  test('a save the machine does not keep is refused', () => {
    const refusing = {
      getItem: () => null,
      setItem() {},
      removeItem() {},
    };
    const got = saveConnection({ name: 'A', command: 'x' }, { storage: refusing });
    assert.deepEqual(got, {
      ok: false,
      reason:
        'This machine would not remember the connection, so it was not saved. The program and arguments you typed are still in the boxes.',
      id: '',
      replaced: false,
    });
    const full = {
      getItem: () => null,
      setItem: () => {
        throw new Error('QuotaExceededError');
      },
      removeItem() {},
    };
    assert.equal(saveConnection({ name: 'A', command: 'x' }, { storage: full }).ok, false);
  });

  test('deleting', () => {
    saveConnection({ name: 'One', command: 'x' });
    saveConnection({ name: 'Two', command: 'y' });
    assert.deepEqual(deleteConnection('one'), { ok: true, reason: '' });
    assert.deepEqual(
      readConnections().map((c) => c.id),
      ['two'],
    );
    assert.deepEqual(deleteConnection('one'), {
      ok: false,
      reason: 'That connection is not saved on this machine any more, so there was nothing to delete.',
    });
    deleteConnection('two');
    // An empty list removes the key.
    assert.equal(globalThis.localStorage.getItem(CONNECTIONS_KEY), null);
    assert.ok(holder);
  });
});
