// How an agent names a place in Settings for the person: the path they can follow, and the one
// sentence that says it is theirs to change.
const PAGES = Object.freeze({
  general: 'General',
  visuals: 'Visuals',
  assistant: 'Assistant',
  desktopai: 'Invited AI',
  aivoice: 'AI Voice',
  memories: 'Memories',
  shortcuts: 'Shortcuts',
  attachments: 'Attachments',
  tutorial: 'Tutorial',
});

export function settingsPath({ section, group, control } = {}) {
  const known = Object.hasOwn(PAGES, section ?? '');
  const parts = ['Settings'];
  if (known) parts.push(PAGES[section]);
  if (group) parts.push(String(group));
  if (control) parts.push(`"${control}"`);
  const path = parts.join(' → ');
  return {
    section: known ? section : null,
    path,
    sentence: `The human changes it themselves, at ${path}. Say that path to them exactly; you cannot change it for them.`,
  };
}
