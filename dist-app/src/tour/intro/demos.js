// The steps' demonstrations, acted out on the real interface and each undone by what it pushes
// onto the record's restores: a menu opened, the grid settings changed, line shapes switched,
// zen mode, an inspector section folded.
import { later, press, q, restoreSettings, selectCards, tourAct, escape, visible } from './acts.js';
import { GRID_RESTORED_LABEL, GRID_SETTING_KEYS, key } from './steps.js';

function demoMenu(t, s) {
  const { store, win } = t;
  const chosen = [...store.selection];
  const at = s.demoAt ?? (Array.isArray(s.at) ? s.at[0] : s.at);
  const el = q(t, at);
  if (!el || !visible(t, at)) return;
  if (el.closest('.board-world')) {
    // The card menu selects the card it opens on: that selection is the tour's, not the
    // user's, so it opens no inspector.
    store.emit('selection-source', { fromUser: false, reason: 'quick-intro:menu' });
    const r = el.getBoundingClientRect();
    // Opened at the card's right end, the menu leaves the card it belongs to in sight.
    el.dispatchEvent(
      new win.MouseEvent('contextmenu', {
        bubbles: true,
        cancelable: true,
        clientX: r.right - 4,
        clientY: r.top + r.height / 2,
        button: 2,
      }),
    );
  } else {
    press(t, at);
  }
  t.restores.push(() => {
    escape(t);
    selectCards(
      t,
      chosen.filter((id) => store.doc.nodes?.[id]),
      'menu-escape',
    );
  });
}

// The grid panel's "Gap across" knob, once the panel is open, turned up for all to see.
function turnGapKnob(t) {
  const { doc, win, T } = t;
  let checks = 0;
  const wait = () => {
    const knob = [...doc.querySelectorAll('.grid-panel label, #gridPanel label')].find((l) =>
      l.textContent.trim().startsWith('Gap across'),
    );
    const field = knob
      ? (knob.control ?? knob.parentElement?.querySelector('input[type="number"], input[type="range"]'))
      : null;
    if (!field) {
      if (checks++ < T.panelChecks) later(t, T.panelCheckEvery, wait);
      return;
    }
    later(t, T.knobWait - T.menuOpenWait, () => {
      const lo = Number(field.min || 4);
      const hi = Number(field.max || 256);
      const value = Math.round(Math.min(hi, Math.max(lo, Number(field.value) * 2.5)));
      tourAct(t, () => {
        field.value = String(value);
        field.dispatchEvent(new win.Event('input', { bubbles: true }));
        field.dispatchEvent(new win.Event('change', { bubbles: true }));
      });
    });
  };
  wait();
}

function demoSettings(t, s) {
  const { doc, win, T } = t;
  if (!press(t, s.at)) return;
  t.restores.push(() => {
    const panel = q(t, '.grid-panel, #gridPanel');
    if (panel && !panel.hidden)
      tourAct(t, () => panel.querySelector('.grid-close, [data-grid-close]')?.click() ?? escape(t));
    press(t, s.at);
    restoreSettings(t, GRID_RESTORED_LABEL, GRID_SETTING_KEYS);
  });
  later(t, T.menuOpenWait, () => {
    const el = q(t, s.at);
    if (!el) return;
    el.dispatchEvent(new win.MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 }));
    const row = [...doc.querySelectorAll('.menu-flyout .menu-option')].find(
      (r) => r.textContent.trim() === 'Edit Grid Settings',
    );
    if (row) tourAct(t, () => row.click());
    turnGapKnob(t);
  });
}

function demoShapes(t) {
  if (!press(t, key('view-merge-lines'))) return;
  t.restores.push(() => press(t, key('view-merge-lines')));
  later(t, t.T.shapesGap, () => {
    if (press(t, key('view-ortho-cables'))) t.restores.push(() => press(t, key('view-ortho-cables')));
  });
}

function demoZen(t, s) {
  if (!press(t, s.at)) return;
  t.restores.push(() => {
    escape(t);
    if (t.doc.body.classList.contains('zen')) press(t, key('reveal'));
  });
}

function demoSection(t) {
  const head = q(t, 'aside.inspector .insp-section-summary');
  if (!head) return;
  tourAct(t, () => head.click());
  let back = false;
  const put = () => {
    if (back) return;
    back = true;
    if (head.isConnected) tourAct(t, () => head.click());
  };
  later(t, t.T.demoHold, put);
  t.restores.push(put);
}

export const DEMOS = Object.freeze({
  'temp-child': () => {},
  menu: demoMenu,
  settings: demoSettings,
  shapes: demoShapes,
  zen: demoZen,
  section: demoSection,
});
