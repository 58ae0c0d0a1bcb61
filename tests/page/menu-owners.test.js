import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  claimOwner,
  releaseOwner,
  releaseAllOwners,
  sweepOwners,
  hasOwner,
  getOwner,
  releaseOwnerIfHeld,
} from '../../dist-app/src/menu/menu-foundation.js';

afterEach(() => releaseAllOwners());

function owner(log, name, anchor) {
  return { anchor, destroy: () => log.push(name) };
}

test('one owner per key: claiming a held key closes the holder, other keys stay', () => {
  const log = [];
  const a = claimOwner('flyout', owner(log, 'a'));
  claimOwner('tray-menu', owner(log, 'tray'));
  assert.equal(getOwner('flyout'), a);
  const b = claimOwner('flyout', owner(log, 'b'));
  assert.deepEqual(log, ['a']);
  assert.equal(getOwner('flyout'), b);
  assert.equal(hasOwner('tray-menu'), true);
  assert.equal(releaseOwner('flyout'), true);
  assert.equal(releaseOwner('flyout'), false, 'a free key');
  assert.equal(getOwner('flyout'), null);
  assert.deepEqual(log, ['a', 'b']);
});

test('a claim first sweeps owners whose anchor left the document', () => {
  const log = [];
  const anchor = { isConnected: true };
  claimOwner('topbar-menu', owner(log, 'menu', anchor));
  claimOwner('dialog', owner(log, 'dialog'));
  anchor.isConnected = false;
  claimOwner('flyout', owner(log, 'flyout'));
  assert.deepEqual(log, ['menu']);
  assert.equal(hasOwner('topbar-menu'), false);
  assert.equal(hasOwner('dialog'), true, 'an owner without an anchor is never swept');
  sweepOwners();
  assert.equal(hasOwner('flyout'), true);
});

test('a destroy that throws is logged and the other owners are still released', (t) => {
  const errors = [];
  t.mock.method(console, 'error', (...args) => errors.push(args[0]));
  const log = [];
  claimOwner('a', {
    destroy: () => {
      throw new Error('broken');
    },
  });
  claimOwner('b', owner(log, 'b'));
  releaseAllOwners();
  assert.deepEqual(log, ['b']);
  assert.equal(hasOwner('a'), false);
  assert.match(errors[0], /closing the owner of "a" failed/);
});

test('an owner that releases its own key while being destroyed, or after being replaced, closes nobody else', () => {
  const log = [];
  const first = {
    destroy: () => {
      log.push('first');
      releaseOwnerIfHeld('k', first);
    },
  };
  claimOwner('k', first);
  const second = claimOwner('k', owner(log, 'second'));
  assert.deepEqual(log, ['first']);
  assert.equal(getOwner('k'), second);
  assert.equal(releaseOwnerIfHeld('k', first), false);
  assert.equal(getOwner('k'), second);
  assert.equal(releaseOwnerIfHeld('k', second), true);
  assert.deepEqual(log, ['first', 'second']);
});
