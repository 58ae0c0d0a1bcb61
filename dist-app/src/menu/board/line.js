// The menu of a line: its colour (a board colour, a custom one, the default), and cutting it —
// a child line detaches its card as a root, a companion line severs the pair.
import { NODE_COLOURS, NO_COLOUR_FLYOUT, swatchOf } from '../../tray/tray-commands.js';
import {
  resolveEdgeKey,
  setCompanionColor,
  companionColorOf,
  COMPANION_EDGE,
} from '../../interaction/selection-edges.js';
import { isNodeVisible } from '../../interaction/selection.js';
import { normalizeHex } from '../../theme/themes.js';
import { notify } from '../../interaction/input.js';
import * as model from '../../model/model.js';
import { CUSTOM_FALLBACK, SEP, cardLabel, formatKey, menuSeams, undoKey } from './words.js';

function lineColour(m, key, value) {
  m.store.mutate('line colour', (d) => {
    const line = resolveEdgeKey(d, key, (i) => isNodeVisible(d, i));
    if (!line) return;
    if (line.type === COMPANION_EDGE) setCompanionColor(d, line.aId, line.bId, value);
    else model.setField(d, line.childId, 'edgeColor', value);
  });
}

function detachLine(m, line) {
  const { store } = m;
  let moved = false;
  const names = {
    child: cardLabel(store.doc.nodes[line.childId]),
    parent: cardLabel(store.doc.nodes[line.parentId]),
  };
  store.mutate('detach line', (d) => {
    if (!resolveEdgeKey(d, line.key, (i) => isNodeVisible(d, i))) return;
    moved = model.makeRoot(d, line.childId);
  });
  if (moved)
    notify(`"${names.child}" is a root now — the line to "${names.parent}" is gone. ${undoKey()} puts it back.`, 'ok');
}

function sever(m, line) {
  const { store } = m;
  let removed = false;
  const names = [cardLabel(store.doc.nodes[line.aId]), cardLabel(store.doc.nodes[line.bId])];
  store.mutate('sever companion line', (d) => {
    if (!resolveEdgeKey(d, line.key, (i) => isNodeVisible(d, i))) return;
    removed = model.unlinkCompanion(d, line.aId, line.bId);
  });
  if (removed)
    notify(
      `"${names[0]}" and "${names[1]}" are no longer companions — both keep their parents. ${undoKey()} puts it back.`,
      'ok',
    );
}

// The colour flyout for a custom line colour, previewed on the line as it moves.
async function customColour(m, line, hex, point) {
  const { renderer } = m;
  if (typeof menuSeams.openColourFlyout !== 'function') return notify(NO_COLOUR_FLYOUT, 'bad');
  const picked = await menuSeams.openColourFlyout({
    title: 'Line colour',
    value: hex ?? CUSTOM_FALLBACK,
    point,
    onPreview: (c) => renderer.applyTintPreview?.({ edges: new Map([[line.key, c]]) }),
  });
  renderer.applyTintPreview?.(null);
  const norm = normalizeHex(picked);
  if (norm) lineColour(m, line.key, norm);
}

export function lineMenu(m, line, point) {
  const doc = m.store.doc;
  const worn =
    line.type === COMPANION_EDGE
      ? companionColorOf(doc, line.aId, line.bId)
      : (doc.nodes[line.childId].edgeColor ?? null);
  const hex = typeof worn === 'string' && worn.startsWith('#') ? worn : null;
  const title =
    line.type === COMPANION_EDGE
      ? `Companion: ${cardLabel(doc.nodes[line.aId])} ⇄ ${cardLabel(doc.nodes[line.bId])}`
      : `Line: ${cardLabel(doc.nodes[line.parentId])} → ${cardLabel(doc.nodes[line.childId])}`;
  const cut =
    line.type === COMPANION_EDGE
      ? {
          label: `Sever — ${formatKey(line.aId)} and ${formatKey(line.bId)} stop being companions`,
          danger: true,
          run: () => sever(m, line),
        }
      : { label: `Detach — ${formatKey(line.childId)} becomes a root`, danger: true, run: () => detachLine(m, line) };
  return [
    { label: title, disabled: true },
    SEP,
    {
      label: 'Colour',
      children: [
        ...NODE_COLOURS.map((c) => ({
          label: c.label,
          hint: worn === c.token ? 'current' : '',
          swatch: swatchOf(c.token),
          run: () => lineColour(m, line.key, c.token),
        })),
        SEP,
        { label: 'Custom…', hint: hex ?? '', swatch: swatchOf(hex), run: () => customColour(m, line, hex, point) },
        SEP,
        { label: 'Default colour', hint: worn == null ? 'current' : '', run: () => lineColour(m, line.key, null) },
      ],
    },
    SEP,
    cut,
  ];
}
