import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  icon,
  hasIcon,
  ICON_NAMES,
  memoryBadge,
  judgmentBadge,
  auditIconNames,
} from '../../dist-app/src/chrome/chrome-icons.js';

// Just enough of a document for building SVG elements.
function fakeDoc() {
  const make = (ns, tag) => {
    const el = {
      ns,
      tag,
      attrs: {},
      children: [],
      setAttribute(k, v) {
        el.attrs[k] = v;
      },
      append(c) {
        el.children.push(c);
      },
    };
    return el;
  };
  return { createElementNS: make };
}

test('80 names, each drawn; hasIcon answers for exactly those', () => {
  assert.equal(ICON_NAMES.length, 80);
  assert.ok(Object.isFrozen(ICON_NAMES));
  assert.equal(new Set(ICON_NAMES).size, 80);
  assert.ok(ICON_NAMES.every(hasIcon));
  assert.ok(hasIcon('dot') && hasIcon('readback-device') && hasIcon('command'));
  assert.ok(['pause', 'stop', 'volume', 'volume-off'].every(hasIcon), 'the transport draws from the set');
  for (const name of ['no-such-name', '', 'toString', '__proto__', null, 7])
    assert.equal(hasIcon(name), false, String(name));
});

test('an icon: one path on a 24 × 24 box, current colour, 1.6 stroke, hidden and not focusable', () => {
  const doc = fakeDoc();
  const svg = icon('undo', { doc });
  assert.equal(svg.tag, 'svg');
  assert.equal(svg.ns, 'http://www.w3.org/2000/svg');
  assert.deepEqual(
    [
      'viewBox',
      'fill',
      'stroke',
      'stroke-width',
      'stroke-linecap',
      'stroke-linejoin',
      'aria-hidden',
      'focusable',
      'data-icon',
    ].map((k) => svg.attrs[k]),
    ['0 0 24 24', 'none', 'currentColor', '1.6', 'round', 'round', 'true', 'false', 'undo'],
  );
  assert.equal(svg.children.length, 1);
  assert.match(svg.children[0].attrs.d, /^M/);
  assert.equal(svg.attrs['data-icon-state'], undefined);
});

test('an unknown name draws "dot" marked unknown, and the audit lists it as missing', () => {
  const doc = fakeDoc();
  const svg = icon('no-such-name', { doc });
  assert.equal(svg.attrs['data-icon'], 'dot');
  assert.equal(svg.attrs['data-icon-state'], 'unknown');
  assert.equal(svg.attrs['data-icon-asked'], 'no-such-name');
  assert.equal(svg.children[0].attrs.d, icon('dot', { doc }).children[0].attrs.d);
  assert.deepEqual(auditIconNames(['undo', 'no-such-name', 'dot', 'no-such-name', 'other']), {
    ok: false,
    missing: ['no-such-name', 'other'],
  });
  assert.deepEqual(auditIconNames(ICON_NAMES), { ok: true, missing: [] });
  assert.deepEqual(auditIconNames(undefined), { ok: true, missing: [] });
});

test('the "add" badge is a ringed plus at 19, 5 with radius 4', () => {
  const svg = icon('folder', { doc: fakeDoc(), badge: 'add' });
  assert.equal(svg.children.length, 2);
  assert.equal(svg.attrs['data-icon-badge'], 'add');
  assert.match(svg.children[1].attrs.d, /^M15 5a4 4 0 1 0 8 0a4 4 0 1 0 -8 0 /);
  assert.equal(icon('folder', { doc: fakeDoc(), badge: 'other' }).children.length, 1);
});

test('the memory and judgment badges are coloured and stand on a shadow', () => {
  const memory = memoryBadge({ doc: fakeDoc() });
  assert.equal(memory.attrs['data-badge'], 'memory');
  assert.equal(memory.children[0].tag, 'ellipse');
  assert.match(memory.children[1].attrs.fill, /^#f/);
  const judgment = judgmentBadge({ doc: fakeDoc() });
  assert.equal(judgment.attrs['data-badge'], 'judgment');
  assert.equal(judgment.children[0].tag, 'ellipse');
  assert.equal(judgment.children[1].attrs.transform, 'rotate(-35 12 11)');
});
