// The selected cards and the selected shapes of one board. Picking cards
// drops the shapes picked, and what a change takes off the board leaves the
// selection; every change of either is told on the bus.

import { hasOwn, textForm } from '../model/schema.js';
import { isObjectLike, nodesMapOf } from './change.js';

export function createSelection(doc, emit) {
  let selection = new Set();
  let shapeSelection = [];

  function shapesMap() {
    return isObjectLike(doc.shapes) ? doc.shapes : {};
  }

  function shapePayload() {
    return { id: shapeSelection.length === 1 ? shapeSelection[0] : null, ids: [...shapeSelection] };
  }

  function setShapeSelection(ids) {
    const shapes = shapesMap();
    const out = [];
    for (const id of Array.isArray(ids) ? ids : []) {
      const key = textForm(id);
      if (hasOwn(shapes, key) && !out.includes(key)) out.push(key);
    }
    shapeSelection = out;
    emit('shape-selection', shapePayload());
  }

  function setSelection(ids) {
    const nodes = nodesMapOf(doc);
    const next = new Set();
    for (const id of Array.isArray(ids) ? ids : []) if (typeof id === 'string' && hasOwn(nodes, id)) next.add(id);
    selection = next;
    if (selection.size > 0 && shapeSelection.length > 0) {
      shapeSelection = [];
      emit('shape-selection', shapePayload());
    }
    emit('selection', selection);
  }

  // After a change landed: only what is still on the board stays selected.
  function keepPresent() {
    const nodes = doc.nodes;
    const keptCards = [...selection].filter((id) => hasOwn(nodes, id));
    if (keptCards.length < selection.size) {
      selection = new Set(keptCards);
      // what a change took off the board leaves the selection: no one picked what is left
      emit('selection-source', { fromUser: false, reason: 'change' });
      emit('selection', selection);
    }
    const shapes = shapesMap();
    const keptShapes = shapeSelection.filter((id) => hasOwn(shapes, id));
    if (keptShapes.length < shapeSelection.length) {
      shapeSelection = keptShapes;
      emit('shape-selection', shapePayload());
    }
  }

  return {
    get cards() {
      return selection;
    },
    get shapes() {
      return shapeSelection;
    },
    setSelection,
    setShapeSelection,
    keepPresent,
  };
}
