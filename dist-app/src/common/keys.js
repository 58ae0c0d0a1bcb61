// Key presses as the page's engines name them.

/**
 * Whether a key press is Tab, Shift+Tab included: the desktop window's engine names Shift+Tab
 * "Unidentified" (the key's code is still "Tab"), and a page that listened for "Tab" alone would
 * leave that press to the engine, which sends the focus where nothing shows it.
 */
export function isTabKey(event) {
  return event?.key === 'Tab' || (event?.key === 'Unidentified' && event?.code === 'Tab');
}
