// The inspector's panel for one selected shape: its name, size (or a line's length), border (or
// a line's thickness), colour and layer. No draft: every valid input is one change at once.
// Its rows, edits and painting are in shape-fields/, each handed the record made here.
import { openFlyout } from '../tray/tray-commands.js';
import { makeShapeRecord } from './shape-fields/build.js';
import { paint } from './shape-fields/paint.js';
import { wireColourAndLayer, wireSizes } from './shape-fields/edits.js';

export { BORDER_MAX } from './shape-fields/build.js';
export { PINNED, shapeBody } from './shape-fields/paint.js';
export { typedWithin } from './shape-fields/edits.js';

export function buildShapePanel({ doc, store, say, tintPreview, flyout = openFlyout }) {
  const sp = makeShapeRecord({ doc, store, say, tintPreview, flyout });
  wireSizes(sp);
  wireColourAndLayer(sp);
  return {
    el: sp.el,
    paint: (id) => paint(sp, id),
    rowFor(key) {
      const rows = {
        shape: sp.shapeRow,
        'shape-size': sp.lengthRow.hidden ? sp.sizeRow : sp.lengthRow,
        'shape-border': sp.borderRow,
        'shape-colour': sp.colourRow,
        'shape-layer': sp.layerRow,
      };
      const found = rows[key];
      return found && !found.hidden && !sp.el.hidden ? found : null;
    },
  };
}
