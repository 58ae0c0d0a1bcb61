// The release that ends a press: a click (select, add, toggle, rename on a double click, arm a
// companion), or a drop (on the agent panel, on the radar, on a card that becomes the parent, or
// on open board, which moves the cards). The board changes once, at release, in one mutation.
// Each is handed the board input's state record.

import { spawnPosition } from '../gesture.js';
import { snapRelationship } from '../snap-relationship.js';
import { legalPosition, PEG_DEFAULTS } from '../../grid/pegboard.js';
import { clampPos } from '../../model/schema.js';
import { radarWorldAt, radarDropDelta } from '../../radar/radar-drop.js';
import { has, notify } from './notices.js';
import { arm, withdraw } from './companions.js';
import { clearDecorations, endGesture, sizeOf } from './drag.js';

export const DOUBLE_CLICK_MS = 350;
export const SEAT_WINDOW = 900;
export const SEAT_GAP = 12;
export const SEAT_RINGS = 24;

const nameOf = (node) => {
  const t = typeof node?.text === 'string' ? node.text.trim() : '';
  return t ? `"${t}"` : 'an untitled card';
};

function clickCard(b, g) {
  const { selection } = b;
  const t = b.now();
  if (g.alt) {
    b.lastClick = null;
    return arm(b, g.id);
  }
  if (g.ctrl) {
    b.lastClick = null;
    return selection.toggle(g.id);
  }
  if (g.shift) {
    b.lastClick = null;
    return selection.add([g.id]);
  }
  if (b.lastClick && b.lastClick.id === g.id && t - b.lastClick.at < DOUBLE_CLICK_MS) {
    b.lastClick = null;
    return b.renamer.start(g.id);
  }
  b.lastClick = { id: g.id, at: t };
  return selection.set([g.id]);
}

export function onUp(b) {
  const { store, ops } = b;
  const g = b.gesture;
  if (!g) return;
  endGesture(b);
  if (g.kind === 'bg') {
    if (g.moved) return;
    withdraw(b, 'Companion cancelled.');
    if (!g.ctrl) {
      b.selection.clear();
    }
    return;
  }
  if (!g.moved) return clickCard(b, g);
  b.swallow = true;
  clearDecorations(b, g);
  if (g.aiTarget) {
    const ids = g.ids.filter((id) => has(store.doc, id));
    store.emit('ai-drop', { ids, target: g.aiTarget.kind ?? 'panel' });
    return;
  }
  if (g.radarTarget) {
    const point = g.radarPoint ? radarWorldAt(b.radar?.()?.mapping?.(), g.radarPoint) : null;
    if (!point) return;
    g.delta = radarDropDelta(point, sizeOf(b, g.id), g.startWorlds, g.id);
    g.magnetTo = null;
    g.magnetClicked = false;
    return move(b, g);
  }
  if (g.dropId) return reparentByDrop(b, g);
  if (g.refused) {
    const why = ops?.reparentRefusal(store.doc, g.id, g.refused);
    return notify(why || 'That card cannot go there.');
  }
  return move(b, g);
}

function move(b, g) {
  const { store } = b;
  const { dx, dy } = g.delta;
  if (dx === 0 && dy === 0) return;
  const stamp = new Date().toISOString();
  store.mutate(g.ids.length === 1 ? 'move node' : 'move nodes', (d) => {
    for (const id of g.ids) {
      if (!has(d, id)) continue;
      const s = g.startWorlds.get(id);
      d.nodes[id].x = clampPos(Math.round(s.x + dx));
      d.nodes[id].y = clampPos(Math.round(s.y + dy));
      d.nodes[id].updatedAt = stamp;
    }
  });
  if (g.magnetClicked && has(store.doc, g.magnetTo)) {
    store.emit('node-snap', {
      aId: g.id,
      bId: g.magnetTo,
      relationship: snapRelationship(store.doc, g.id, g.magnetTo),
    });
  }
}

function seatUnder(b, doc, targetId, movedId) {
  const { renderer } = b;
  const base = spawnPosition(doc.nodes[targetId], 'child');
  const occupied = [];
  for (const id of Object.keys(doc.nodes)) {
    if (id === movedId) continue;
    const n = doc.nodes[id];
    if (Math.abs((n.x ?? 0) - base.x) > SEAT_WINDOW || Math.abs((n.y ?? 0) - base.y) > SEAT_WINDOW) continue;
    const s = renderer.measure(id);
    occupied.push({ x: n.x ?? 0, y: n.y ?? 0, w: s.w, h: s.h });
  }
  const seat = legalPosition(base, renderer.measure(movedId), occupied, PEG_DEFAULTS, {
    gap: SEAT_GAP,
    maxRings: SEAT_RINGS,
  });
  return { x: seat.x, y: seat.y };
}

// A card cannot be both a child and a companion of another: the person is asked before the
// move unlinks them.
function confirmUnlink(store, companions, target) {
  const one = companions.length === 1;
  const who = one ? nameOf(store.doc.nodes[companions[0]]) : `${companions.length} of the cards you are moving`;
  return new Promise((resolve) => {
    if (!store.hasListener('confirm-request')) return resolve(false);
    store.emit('confirm-request', {
      title: one ? 'Remove the companion link?' : 'Remove the companion links?',
      body: `${who} ${one ? 'is a companion' : 'are companions'} of ${nameOf(store.doc.nodes[target])}. A card cannot be both a child of another card and its companion, so the companion ${one ? 'link' : 'links'} will be removed as part of this move. Undo takes back both.`,
      danger: false,
      okLabel: 'Move and unlink',
      resolve,
    });
  });
}

// The cards dropped on `target` become its children, each seated below it; with Shift the
// pressed card's branch keeps its shape around it.
function seatChildren(b, g, d, legal, target) {
  const { ops } = b;
  const stamp = new Date().toISOString();
  if (!has(d, target)) return;
  for (const id of legal) if (ops.companionsOf(d, target).includes(id)) ops.unlinkCompanion(d, id, target);
  for (const id of legal) {
    if (!has(d, id) || !ops.canReparent(d, id, target)) continue;
    const seat = seatUnder(b, d, target, id);
    if (!ops.reparent(d, id, target)) continue;
    d.nodes[id].x = clampPos(seat.x);
    d.nodes[id].y = clampPos(seat.y);
    d.nodes[id].updatedAt = stamp;
    if (g.shift && id === g.id) {
      const s = g.startWorlds.get(id);
      const ox = seat.x - s.x;
      const oy = seat.y - s.y;
      for (const other of g.ids) {
        if (other === id || !has(d, other)) continue;
        const o = g.startWorlds.get(other);
        d.nodes[other].x = clampPos(Math.round(o.x + ox));
        d.nodes[other].y = clampPos(Math.round(o.y + oy));
        d.nodes[other].updatedAt = stamp;
      }
    }
  }
}

async function reparentByDrop(b, g) {
  const { store, ops } = b;
  if (!ops) return;
  const target = g.dropId;
  const candidates = g.shift ? [g.id] : [...g.ids];
  const legalNow = () => candidates.filter((id) => has(store.doc, id) && ops.canReparent(store.doc, id, target));
  let legal = legalNow();
  if (!legal.length) {
    return notify(ops.reparentRefusal(store.doc, candidates[0], target) || 'Those cards cannot go there.');
  }
  const companions = legal.filter((id) => ops.companionsOf(store.doc, target).includes(id));
  if (companions.length) {
    const ok = await confirmUnlink(store, companions, target);
    if (!ok) return;
    if (!has(store.doc, target)) return notify('Move cancelled: the card you dropped onto is gone.');
    legal = legalNow();
    if (!legal.length) return notify('Move cancelled: those cards are no longer where they were.');
  }
  store.mutate('reparent node', (d) => seatChildren(b, g, d, legal, target));
  const stayed = candidates.filter((id) => !legal.includes(id));
  if (stayed.length) {
    const why = ops.reparentRefusal(store.doc, stayed[0], target);
    notify(`${stayed.length} ${stayed.length === 1 ? 'card' : 'cards'} stayed put. ${why}`.trim());
  }
}
