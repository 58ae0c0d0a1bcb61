import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  cleanText,
  splitCombos,
  parseCombo,
  canonOne,
  canonVariants,
  keysMatchCombo,
  keyName,
  comboFromKeyEvent,
  comboFromHeldKeys,
  comboFromMouseEvent,
  comboFromWheelEvent,
  platformIsMac,
  formatCombo,
  formatKeys,
  MOUSE_BUTTON_NAMES,
} from '../../dist-app/src/shortcut/shortcut-combo.js';
import { isTabKey } from '../../dist-app/src/common/keys.js';

test('bindings split at a slash with blanks on both sides; runs of white space are one blank', () => {
  assert.equal(cleanText('  Ctrl+Y   /\tCtrl+Shift+Z \n'), 'Ctrl+Y / Ctrl+Shift+Z');
  assert.equal(cleanText(null), '');
  const cases = [
    ['Ctrl/Cmd+Y / Ctrl/Cmd+Shift+Z', ['Ctrl/Cmd+Y', 'Ctrl/Cmd+Shift+Z']],
    ['= / +', ['=', '+']],
    ['- / _', ['-', '_']],
    ['Ctrl+/', ['Ctrl+/']],
    ['Ctrl+/ / Ctrl+K', ['Ctrl+/', 'Ctrl+K']],
    ['', []],
    ['   ', []],
    [42, []],
  ];
  for (const [text, want] of cases) assert.deepEqual(splitCombos(text), want, JSON.stringify(text));
});

test('combinations parse to modifiers in canonical order and sorted lower-case keys', () => {
  const cases = [
    ['Ctrl/Cmd+Shift+A', 'ctrl/cmd+shift+a', { mods: ['ctrl/cmd', 'shift'], keys: ['a'] }],
    ['shift+CMD/CTRL+a', 'ctrl/cmd+shift+a', null],
    ['Control+Option+Command+x', 'ctrl+cmd+alt+x', null],
    ['META+alt+F2', 'cmd+alt+f2', null],
    ['B+A', 'a+b', { mods: [], keys: ['a', 'b'] }],
    ['Ctrl+Ctrl+K+k', 'ctrl+k', null],
    ['Ctrl++', 'ctrl++', { mods: ['ctrl'], keys: ['+'] }],
    ['+', '+', { mods: [], keys: ['+'] }],
    ['Ctrl+Wheel up', 'ctrl+wheel up', null],
    ['Ctrl+Shift', '', null],
    ['', '', null],
  ];
  for (const [text, canon, parsed] of cases) {
    assert.equal(canonOne(text), canon, text);
    if (parsed) assert.deepEqual(parseCombo(text), parsed, text);
  }
  assert.equal(parseCombo('Ctrl+Shift'), null, 'a combination without a key is none');
});

test('a key whose character already carries Shift compares the same with or without it', () => {
  // Shift+= types "+" on most layouts; the keypad "+" needs no Shift. Both mean "+".
  assert.equal(canonOne('Shift++'), '+');
  assert.equal(canonOne('Ctrl+Shift+_'), 'ctrl+_');
  assert.ok(keysMatchCombo('= / +', 'Shift++'));
  assert.ok(keysMatchCombo('- / _', 'Shift+_'));
  // Letters and named keys keep their Shift.
  assert.equal(canonOne('Shift+T'), 'shift+t');
  assert.equal(canonOne('Shift+Tab'), 'shift+tab');
  assert.ok(!keysMatchCombo('Shift+T', 'T'));
  assert.ok(!keysMatchCombo('Tab', 'Shift+Tab'));
});

test('ctrl/cmd matches both Ctrl and Cmd on every platform', () => {
  assert.deepEqual(canonVariants('Ctrl/Cmd+Z'), ['ctrl+z', 'cmd+z']);
  assert.deepEqual(canonVariants('Ctrl/Cmd+Ctrl+Z'), ['ctrl+z', 'ctrl+cmd+z']);
  assert.deepEqual(canonVariants('Alt+A'), ['alt+a']);
  assert.deepEqual(canonVariants('Shift'), []);
  for (const combo of ['Ctrl+Z', 'Cmd+Z', 'Meta+Z', 'ctrl+z']) assert.ok(keysMatchCombo('Ctrl/Cmd+Z', combo), combo);
  for (const combo of ['Ctrl+Shift+Z', 'Cmd+Shift+Z', 'Ctrl+Y', 'Cmd+Y'])
    assert.ok(keysMatchCombo('Ctrl/Cmd+Y / Ctrl/Cmd+Shift+Z', combo), combo);
  for (const combo of ['Z', 'Alt+Z', 'Ctrl+Alt+Z', '']) assert.ok(!keysMatchCombo('Ctrl/Cmd+Z', combo), combo);
  assert.ok(!keysMatchCombo('', 'Ctrl+Z'));
});

test('key names from events', () => {
  const cases = [
    [' ', 'Space'],
    ['Spacebar', 'Space'],
    ['Esc', 'Escape'],
    ['Del', 'Delete'],
    ['Left', 'ArrowLeft'],
    ['Right', 'ArrowRight'],
    ['Up', 'ArrowUp'],
    ['Down', 'ArrowDown'],
    ['f2', 'F2'],
    ['F12', 'F12'],
    ['a', 'A'],
    ['+', '+'],
    [',', ','],
    ['ArrowUp', 'ArrowUp'],
    ['PageDown', 'PageDown'],
    ['Control', ''],
    ['Shift', ''],
    ['Alt', ''],
    ['Meta', ''],
    ['OS', ''],
    ['Super', ''],
    ['Hyper', ''],
    [undefined, ''],
  ];
  for (const [key, want] of cases) assert.equal(keyName({ key }), want, String(key));
});

test('events become combinations, modifiers first in the order Ctrl, Cmd, Alt, Shift', () => {
  const all = { ctrlKey: true, metaKey: true, altKey: true, shiftKey: true };
  assert.equal(comboFromKeyEvent({ key: 'z', ...all }), 'Ctrl+Cmd+Alt+Shift+Z');
  assert.equal(comboFromKeyEvent({ key: 'z', metaKey: true }), 'Cmd+Z');
  assert.equal(comboFromKeyEvent({ key: 'Shift', shiftKey: true }), '');
  // The desktop window's engine names Shift+Tab "Unidentified"; its code still says Tab.
  assert.equal(comboFromKeyEvent({ key: 'Unidentified', code: 'Tab', shiftKey: true }), 'Shift+Tab');
  assert.equal(comboFromKeyEvent({ key: 'Unidentified', code: 'KeyA' }), 'Unidentified');
  const tabs = [
    [{ key: 'Tab', code: 'Tab' }, true],
    [{ key: 'Unidentified', code: 'Tab', shiftKey: true }, true],
    [{ key: 'Unidentified', code: 'KeyQ' }, false],
    [{ key: 'q', code: 'Tab' }, false],
    [null, false],
  ];
  for (const [event, want] of tabs) assert.equal(isTabKey(event), want, JSON.stringify(event));
  assert.equal(comboFromHeldKeys({ ctrlKey: true }, ['K', 'A']), 'Ctrl+A+K');
  assert.equal(comboFromHeldKeys({ ctrlKey: true }, []), '');
  assert.deepEqual(MOUSE_BUTTON_NAMES, ['Click', 'Middle-click', 'Right-click', 'Back Mouse', 'Forward Mouse']);
  assert.equal(comboFromMouseEvent({ button: 1, ctrlKey: true }), 'Ctrl+Middle-click');
  assert.equal(comboFromMouseEvent({ button: 3 }), 'Back Mouse');
  assert.equal(comboFromMouseEvent({ button: 7, altKey: true }), 'Alt+Mouse 7');
  assert.equal(comboFromWheelEvent({ deltaY: -3, ctrlKey: true }), 'Ctrl+Wheel up');
  assert.equal(comboFromWheelEvent({ deltaY: 10 }), 'Wheel down');
  assert.equal(comboFromWheelEvent({ deltaY: 0, deltaX: 5 }), '');
  assert.ok(keysMatchCombo('Ctrl+Wheel up', comboFromWheelEvent({ deltaY: -1, ctrlKey: true })));
});

test('display: Cmd and Option on a Mac, Ctrl and Alt elsewhere', () => {
  const cases = [
    ['Ctrl/Cmd+Shift+z', 'Ctrl+Shift+Z', 'Cmd+Shift+Z'],
    ['alt+a', 'Alt+A', 'Option+A'],
    ['ctrl+cmd+k', 'Ctrl+Cmd+K', 'Ctrl+Cmd+K'],
    ['Ctrl/Cmd+,', 'Ctrl+,', 'Cmd+,'],
    ['f2', 'F2', 'F2'],
    ['escape', 'Escape', 'Escape'],
    ['ArrowUp', 'ArrowUp', 'ArrowUp'],
    ['ctrl+wheel up', 'Ctrl+Wheel Up', 'Cmd+Wheel Up'.replace('Cmd', 'Ctrl')],
    ['Ctrl++', 'Ctrl++', 'Ctrl++'],
    ['shift+middle-click', 'Shift+Middle-click', 'Shift+Middle-click'],
    ['back mouse', 'Back Mouse', 'Back Mouse'],
  ];
  for (const [text, pc, mac] of cases) {
    assert.equal(formatCombo(text, false), pc, text);
    assert.equal(formatCombo(text, true), mac, text);
  }
  assert.equal(formatKeys('Ctrl/Cmd+Y  /  Ctrl/Cmd+Shift+Z', true), 'Cmd+Y / Cmd+Shift+Z');
  assert.equal(formatKeys('= / +', false), '= / +');
  assert.equal(formatKeys('', false), '');
});

test('a Mac is recognised by its platform or user-agent text', () => {
  assert.ok(platformIsMac({ platform: 'MacIntel', userAgent: '' }));
  assert.ok(platformIsMac({ platform: '', userAgent: 'Mozilla/5.0 (iPad; CPU OS 17_0)' }));
  assert.ok(platformIsMac({ platform: 'iPhone' }));
  assert.ok(!platformIsMac({ platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (X11; Linux x86_64)' }));
  assert.ok(!platformIsMac(undefined));
});
