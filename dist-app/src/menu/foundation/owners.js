// Who holds each owner key: one surface per key, so claiming a key closes whatever held it
// before, and a surface whose anchor left the page is let go.
import { guard } from '../../app/registry.js';

// One surface per owner key: claiming a key closes whatever held it before.
const owners = new Map();

function destroyQuietly(key, owner) {
  guard('menu.owner-close', () => owner?.destroy?.(), undefined, {
    line: `menu-foundation: closing the owner of "${key}" failed:`,
  });
}

function anchorGone(owner) {
  const anchor = owner?.anchor;
  return Boolean(anchor) && typeof anchor === 'object' && 'isConnected' in anchor && !anchor.isConnected;
}

/** Releases every owner whose anchor has left the document. */
export function sweepOwners() {
  for (const [key, owner] of [...owners]) {
    if (owners.get(key) === owner && anchorGone(owner)) releaseOwner(key);
  }
}

/** Makes `owner` the holder of `key`, closing the previous holder and any owner left without an anchor. */
export function claimOwner(key, owner) {
  sweepOwners();
  releaseOwner(key);
  owners.set(key, owner);
  return owner;
}

/** Removes and destroys the holder of `key`; false when the key was free. */
export function releaseOwner(key) {
  if (!owners.has(key)) return false;
  const owner = owners.get(key);
  // Forgotten before it is destroyed, so a destroy that releases its own key finds it free.
  owners.delete(key);
  destroyQuietly(key, owner);
  return true;
}

export function releaseAllOwners() {
  for (const key of [...owners.keys()]) releaseOwner(key);
}

export function hasOwner(key) {
  return owners.has(key);
}

export function getOwner(key) {
  return owners.get(key) ?? null;
}

// Releases `key` only while `owner` still holds it: a surface closing itself must never close
// the one that replaced it under the same key.
export function releaseOwnerIfHeld(key, owner) {
  return owners.get(key) === owner ? releaseOwner(key) : false;
}

// ---------------------------------------------------------------- the frame's layout
