// Page side of passing the board picker, for test scripts that run inside the real page (the
// real window can only be driven from within): the intro is hidden as a user would with "Don't
// show this again", then the selected board is started, or a new one is created when the list
// is empty or `create` names one. Answers the global application object once the board booted.
// Test pages get this file beside their own scripts as "e2e-picker.js".
export async function throughPicker({ create = null, ms = 20000 } = {}) {
  try {
    localStorage.setItem('vantrel.intro.hidden', 'true');
  } catch {
    // Without storage the intro shows; the test then sees it.
  }
  const until = Date.now() + ms;
  let pressed = false;
  while (!globalThis.vantrel?.store) {
    if (Date.now() > until) throw new Error('the board never booted');
    const list = document.querySelector('.picker-back .picker-list');
    if (!pressed && list && list.childElementCount > 0) {
      pressed = true;
      const button = (text) =>
        [...document.querySelectorAll('.picker-actions button')].find((b) => b.textContent === text);
      if (create !== null || document.querySelector('.picker-empty')) {
        document.querySelector('.picker-name').value = create ?? 'Test board';
        button('Create').click();
      } else {
        button('Start').click();
      }
    }
    await new Promise((r) => setTimeout(r, 25));
  }
  return globalThis.vantrel;
}
