// Where a card drag counts as handing it to the assistant: the composer, the panel, or the
// frame's chat button, nearest first. Anywhere else the board's own drop rules decide.
export const AI_DROP_EVENT = 'ai-drop';
export const AI_DROP_HOT = 'ai-drop-hot';

const TARGETS = Object.freeze([
  ['composer', '.ai-composer'],
  ['panel', '.ai-panel'],
  ['launcher', '[data-chrome-key="chat"]'],
]);

// {el, kind} of the nearest target around `element`, or null.
export function aiDropTargetAt(element) {
  if (!element?.closest) return null;
  for (const [kind, selector] of TARGETS) {
    const el = element.closest(selector);
    if (el) return { el, kind };
  }
  return null;
}

// `facts` are the board's own: {radar, reparent, refused}.
export function dropRoute(element, facts = {}) {
  if (aiDropTargetAt(element)) return 'send';
  if (facts.radar) return 'radar';
  if (facts.reparent) return 'reparent';
  if (facts.refused) return 'refused';
  return 'move';
}
