// The settings panel's pure rules: its room, the highlight lengths, the media settings read
// from the application state, and the Shortcuts page's chords, rows and mouse-bound keys.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { settingsRoom, SETTINGS_SECTIONS } from '../../dist-app/src/settings/settings-panel.js';
import {
  highlightMsFromSeconds,
  cleanHighlightMs,
  mediaPrefsFromState,
} from '../../dist-app/src/settings/visuals-section.js';
import { chordOf, nextPeak, isMouseBinding, groupShortcutRows } from '../../dist-app/src/settings/shortcuts-section.js';

test('settingsRoom: 82 % and 86 % of the window, capped at 1720 x 1100; bad input counts as 0', () => {
  const cases = [
    [[1360, 880], { w: 1115, h: 757 }],
    [[960, 640], { w: 787, h: 550 }],
    [[4000, 3000], { w: 1720, h: 1100 }],
    [[-5, 'x'], { w: 0, h: 0 }],
    [[NaN, Infinity], { w: 0, h: 0 }],
  ];
  for (const [[w, h], want] of cases) assert.deepEqual(settingsRoom(w, h), want, `${w} x ${h}`);
});

test('nine sections in rail order', () => {
  assert.deepEqual(
    SETTINGS_SECTIONS.map((s) => s.id),
    ['general', 'visuals', 'assistant', 'desktopai', 'aivoice', 'memories', 'shortcuts', 'attachments', 'tutorial'],
  );
});

test('highlight lengths: seconds in, clamped milliseconds stored; a stored value read back the same way', () => {
  const cases = [
    [0.2, 450],
    ['0.2', 450],
    [1.25, 1250],
    [90, 60000],
    ['abc', 1200],
    ['', 1200],
  ];
  for (const [v, ms] of cases) assert.equal(highlightMsFromSeconds(v), ms, String(v));
  for (const [v, ms] of [
    [undefined, 1200],
    [10, 450],
    [700.4, 700],
    [1e9, 60000],
    ['900', 1200],
  ])
    assert.equal(cleanHighlightMs(v), ms, String(v));
});

test('media settings: defaults 0.20 and on; stored values cleaned', () => {
  assert.deepEqual(mediaPrefsFromState(null), { mediaZoom: 0.2, multiVideo: true });
  assert.deepEqual(mediaPrefsFromState({ mediaZoom: 0.9, multiVideo: false }), { mediaZoom: 0.6, multiVideo: false });
  assert.deepEqual(mediaPrefsFromState({ mediaZoom: 0.333, multiVideo: 'no' }), { mediaZoom: 0.33, multiVideo: true });
  assert.deepEqual(mediaPrefsFromState({ mediaZoom: -1 }), { mediaZoom: 0, multiVideo: true });
});

test('recording: modifiers Ctrl, Cmd, Alt, Shift first, keys sorted, at most four parts; the longest chord wins, ties go newer', () => {
  assert.equal(chordOf({ shiftKey: true, ctrlKey: true }, new Set(['K'])), 'Ctrl+Shift+K');
  assert.equal(chordOf({ altKey: true, metaKey: true }, ['Z', 'A']), 'Cmd+Alt+A+Z');
  assert.equal(chordOf({ ctrlKey: true, metaKey: true, altKey: true, shiftKey: true }, ['K']), 'Ctrl+Cmd+Alt+Shift');
  assert.equal(nextPeak('', 'Ctrl+K'), 'Ctrl+K');
  assert.equal(nextPeak('Ctrl+Shift+K', 'Ctrl+K'), 'Ctrl+Shift+K');
  assert.equal(nextPeak('Ctrl+J', 'Ctrl+K'), 'Ctrl+K');
  assert.equal(nextPeak('Ctrl+J', ''), 'Ctrl+J');
});

test('rows: unset first, then in use; the query searches label, group, keys and id; mouse keys are fixed', () => {
  const rows = [
    { id: 'undo', label: 'Undo', group: 'History', keys: 'Ctrl/Cmd+Z', display: 'Ctrl+Z' },
    { id: 'view.zen', label: 'Hide the interface', group: 'View', keys: '', display: '' },
    { id: 'pan', label: 'Pan', group: 'View', keys: 'Middle-click', display: 'Middle-Click' },
  ];
  const all = groupShortcutRows(rows);
  assert.deepEqual([all.unassigned.map((r) => r.id), all.inUse.map((r) => r.id)], [['view.zen'], ['undo', 'pan']]);
  assert.deepEqual(
    groupShortcutRows(rows, ' ctrl+z ').inUse.map((r) => r.id),
    ['undo'],
  );
  assert.deepEqual(
    groupShortcutRows(rows, 'VIEW.').unassigned.map((r) => r.id),
    ['view.zen'],
  );
  assert.deepEqual(
    [
      isMouseBinding('Middle-click'),
      isMouseBinding('Ctrl+Wheel up'),
      isMouseBinding('Ctrl+K'),
      isMouseBinding(undefined),
    ],
    [true, true, false, false],
  );
});
