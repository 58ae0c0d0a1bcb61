// The storage settings: the projects folder and the button that moves it.
export const shot = {
  file: 'saving-folder.png',
  w: 1804,
  h: 326,
  viewport: { width: 2200, height: 1200 },
  board: [['root', 'Any board', null, 0, 0]],
  async take(page, kit) {
    await kit.click('[data-chrome-key="menu-settings"]');
    await kit.click('[data-chrome-key="settings-section:storage"]');
    const b = await kit.box('.settings-page-body:not([hidden])');
    return { x: b.x - 20, y: b.y - 20 };
  },
};
