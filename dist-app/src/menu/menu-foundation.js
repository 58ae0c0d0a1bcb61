// The floating surfaces of the page (menus, select lists, dialogs): who holds each owner key,
// where a surface goes, its rows, and flyout menus with their submenus.
//
// Owners, positioning and rows are the one base every menu, select list and dialog builds on,
// and the flyouts use all three; each is a module of foundation/, and this is the one door
// callers import through.
export {
  sweepOwners,
  claimOwner,
  releaseOwner,
  releaseAllOwners,
  hasOwner,
  getOwner,
  releaseOwnerIfHeld,
} from './foundation/owners.js';
export { useLayoutAuthority, scrollRepositions, createPositioner } from './foundation/positioner.js';
export {
  makeSurface,
  pointAnchor,
  glyph,
  rowElement,
  keepRowInView,
  optionRows,
  fillRows,
  markRows,
} from './foundation/rows.js';
export { openFlyout } from './foundation/flyout.js';
