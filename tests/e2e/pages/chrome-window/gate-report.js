// Test page: the real page, whose frame runs its self-check once it stands and after every
// change of the window's size, reporting each answer through the bridge ("e2e" page problems)
// for the desktop test, which can only read the shell log.
import { throughPicker } from './e2e-picker.js';
import { report } from './e2e-kit.js';

function gate() {
  const answer = globalThis.vantrel.chrome.exitGate();
  report('gate', {
    w: innerWidth,
    h: innerHeight,
    ok: answer.ok,
    failed: answer.failed,
    controls: answer.controls.value,
  });
}

function settingsShown() {
  const panel = document.getElementById('settingsPanel');
  report('settings', { open: Boolean(panel && !panel.hidden) });
}

// The frame stands once what the boot set moving has stopped: the tray slides in over the dock
// when the boot selects a board's only card.
const settled = () => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {})));

throughPicker().then(async () => {
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  await settled();
  gate();
  let timer = null;
  addEventListener('resize', () => {
    clearTimeout(timer);
    timer = setTimeout(gate, 400);
  });
  globalThis.vantrel.store.on('settings-panel', () => setTimeout(settingsShown, 100));
});
