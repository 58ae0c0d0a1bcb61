// The highlight layer's pure rules (family, durations, flashes, colour claims) and the layer
// itself over a small stand-in for the page: which colour and tag a light gets, replace and
// add, expiry on one sweep timer armed for the earliest expiry, dimming, shows, and a minted
// claim written outside the undo history and saved.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import * as M from '../../dist-app/src/model/model.js';
import { createStore } from '../../dist-app/src/store/store.js';
import {
  familyOf,
  cleanDuration,
  cleanFlashes,
  claimColour,
  createHighlight,
  releaseClaim,
  HIGHLIGHT_DEFAULTS,
  DURATION_MIN_MS,
  DURATION_MAX_MS,
  FLASH_MAX,
  DIM_EXPIRY_MS,
  SHOW_STEP_CAP,
} from '../../dist-app/src/highlight/highlight.js';
import { mostDistinctId, highlightHex, PALETTE } from '../../dist-app/src/highlight/highlight-palette.js';

// ---------------------------------------------------------------- a stand-in page

class FakeElement {
  constructor(doc, tag) {
    this.ownerDocument = doc;
    this.tagName = tag.toUpperCase();
    this.attrs = new Map();
    this.props = new Map();
    this.children = [];
    this.parentElement = null;
    this.innerHTML = '';
    this.textContent = '';
    this.className = '';
    const el = this;
    this.style = {
      setProperty: (k, v) => el.props.set(k, String(v)),
      removeProperty: (k) => el.props.delete(k),
    };
    this.classList = {
      contains: (c) => el.className.split(' ').includes(c),
      toggle: (c, on) => {
        const set = new Set(el.className.split(' ').filter(Boolean));
        if (on) set.add(c);
        else set.delete(c);
        el.className = [...set].join(' ');
      },
    };
  }
  setAttribute(k, v) {
    this.attrs.set(k, String(v));
  }
  getAttribute(k) {
    return this.attrs.has(k) ? this.attrs.get(k) : null;
  }
  removeAttribute(k) {
    this.attrs.delete(k);
  }
  append(...kids) {
    for (const k of kids) {
      k.parentElement = this;
      this.children.push(k);
    }
  }
  replaceChildren(...kids) {
    this.children = [];
    this.append(...kids);
  }
  remove() {}
  contains(other) {
    for (let el = other; el; el = el.parentElement) if (el === this) return true;
    return false;
  }
}

function fakePage() {
  const doc = {
    listeners: [],
    createElement: (tag) => new FakeElement(doc, tag),
    createElementNS: (_ns, tag) => new FakeElement(doc, tag),
    addEventListener: (...a) => doc.listeners.push(a),
    removeEventListener: () => {},
  };
  const viewport = new FakeElement(doc, 'div');
  const world = new FakeElement(doc, 'div');
  viewport.append(world);
  return { doc, world };
}

function board() {
  const d = M.makeDoc('hl');
  const root = M.makeNode(d, { text: 'Root', x: 0, y: 0 }).id;
  const a = M.makeNode(d, { text: 'A', parentId: root, x: 200, y: 0 }).id;
  const b = M.makeNode(d, { text: 'B', parentId: root, x: 200, y: 100 }).id;
  const c = M.makeNode(d, { text: 'C', x: 0, y: 300 }).id;
  return { d, ids: { root, a, b, c } };
}

// The layer over a store, with a clock and timers the test drives.
function layer(settings = {}) {
  const { d, ids } = board();
  Object.assign(d.settings, settings);
  const store = createStore(d, {});
  const { doc, world } = fakePage();
  const clock = { t: 1000 };
  const timers = new Map();
  let next = 1;
  const saved = [];
  const elements = new Map(Object.values(ids).map((id) => [id, new FakeElement(doc, 'div')]));
  const fields = new Map([['title', new FakeElement(doc, 'input')]]);
  const hl = createHighlight({
    store,
    world,
    nodeElement: (id) => elements.get(id) ?? null,
    cablePath: (id) => `M0 0L${id.length} 1`,
    boxOf: (id) => (elements.has(id) ? { x: 10, y: 20, w: 100, h: 40 } : null),
    fieldElement: (name) => fields.get(name) ?? null,
    now: () => clock.t,
    setTimer: (fn, ms) => {
      const h = next++;
      timers.set(h, { fn, at: clock.t + ms });
      return h;
    },
    clearTimer: (h) => timers.delete(h),
    saveOutside: (docNow) => {
      saved.push(JSON.parse(JSON.stringify(docNow.settings.highlightClaims)));
      return Promise.resolve({ ok: true });
    },
  });
  // Moves the clock to `t`, running every timer that falls due on the way, in order.
  const advance = (t) => {
    for (;;) {
      const due = [...timers].filter(([, v]) => v.at <= t).sort((p, q) => p[1].at - q[1].at)[0];
      if (!due) break;
      timers.delete(due[0]);
      clock.t = due[1].at;
      due[1].fn();
    }
    clock.t = t;
  };
  return { store, hl, ids, world, elements, fields, clock, timers, advance, saved };
}

// ---------------------------------------------------------------- pure rules

describe('family, durations and flashes', () => {
  test('familyOf: the card and its existing children, one line per child; nothing for a missing card', () => {
    const { d, ids } = board();
    d.nodes[ids.root] = { ...d.nodes[ids.root], kids: [...d.nodes[ids.root].kids, 'n-gone'] };
    assert.deepEqual(familyOf(d, ids.root), {
      ids: [ids.root, ids.a, ids.b],
      edges: [
        { parentId: ids.root, childId: ids.a },
        { parentId: ids.root, childId: ids.b },
      ],
    });
    assert.deepEqual(familyOf(d, ids.c), { ids: [ids.c], edges: [] });
    assert.deepEqual(familyOf(d, 'nope'), { ids: [], edges: [] });
  });

  test('cleanDuration and cleanFlashes', () => {
    const cases = [
      [cleanDuration, 100, 999, DURATION_MIN_MS],
      [cleanDuration, 'abc', 999, 999],
      [cleanDuration, NaN, 1200, 1200],
      [cleanDuration, 1234.6, 0, 1235],
      [cleanDuration, 1e9, 0, DURATION_MAX_MS],
      [cleanFlashes, 0, 3, 3],
      [cleanFlashes, 40, 3, FLASH_MAX],
      [cleanFlashes, 0.4, 3, 3],
      [cleanFlashes, 2.6, 3, 3],
      [cleanFlashes, 'x', 3, 3],
      [cleanFlashes, 5, 3, 5],
    ];
    for (const [fn, value, fallback, want] of cases) assert.equal(fn(value, fallback), want, `${fn.name}(${value})`);
  });
});

describe('colour claims', () => {
  const opts = { reserved: 'h200', preferred: 'h035' };
  test('"codex" mints "h035"; "claude" the entry farthest from "h035" and "h200"; "codex" asking "h200" gets "h035"', () => {
    const first = claimColour({}, 'codex', null, opts);
    assert.deepEqual(first, { claims: { h035: { by: 'codex' } }, colourId: 'h035', minted: true, identity: 'codex' });
    const far = mostDistinctId(['h035', 'h200']);
    assert.ok(far && far !== 'h035' && far !== 'h200');
    const second = claimColour(first.claims, 'claude', null, opts);
    assert.equal(second.colourId, far);
    assert.equal(second.minted, true);
    assert.deepEqual(Object.keys(second.claims), ['h035', far].sort());
    const third = claimColour(second.claims, 'codex', 'h200', opts);
    assert.deepEqual([third.colourId, third.minted], ['h035', false]);
    assert.deepEqual(third.claims, second.claims);
  });

  test('a holder may use another free colour without moving its claim; a taken one falls back to its own', () => {
    const ledger = { h035: { by: 'codex' }, h290: { by: 'claude' } };
    assert.deepEqual(
      [claimColour(ledger, 'codex', 'h155', opts).colourId, claimColour(ledger, 'codex', 'h155', opts).minted],
      ['h155', false],
    );
    assert.equal(claimColour(ledger, 'codex', 'h290', opts).colourId, 'h035');
    assert.deepEqual(claimColour(ledger, 'codex', 'h155', opts).claims, ledger);
  });

  test('no name: the wanted colour when free, else the fallback; nothing minted', () => {
    assert.deepEqual(claimColour({}, '  ', null, opts), { claims: {}, colourId: 'h035', minted: false, identity: '' });
    assert.equal(claimColour({ h155: { by: 'x' } }, '', 'h155', opts).colourId, 'h035');
    assert.equal(claimColour({}, '', 'h155', opts).colourId, 'h155');
    // The preferred colour reserved: the first palette entry that is not.
    assert.equal(claimColour({}, '', null, { reserved: 'h035', preferred: 'h035' }).colourId, PALETTE[0].id);
  });

  test('an old ledger form and an unclean name are read; every colour taken leaves the fallback', () => {
    const old = { codex: 'h055' };
    assert.deepEqual(claimColour(old, '  codex\t', null, opts).colourId, 'h055');
    const all = Object.fromEntries(PALETTE.map((e, i) => [e.id, { by: `agent ${i}` }]));
    assert.deepEqual(
      [claimColour(all, 'newcomer', null, opts).colourId, claimColour(all, 'newcomer', null, opts).minted],
      ['h035', false],
    );
  });
});

// ---------------------------------------------------------------- the layer

describe('the layer', () => {
  test('a user light: colour from the setting (a bad one reads h200), the family lit, no tag', () => {
    const t = layer({ highlightColor: 'h999' });
    const got = t.hl.light({ family: t.ids.root });
    assert.deepEqual(got, { ok: true, lit: 3, edges: 2, fields: 0, colour: 'h200' });
    const el = t.elements.get(t.ids.a);
    assert.equal(el.getAttribute('data-lit'), 'user');
    assert.equal(el.props.get('--lit-color'), '#098cce');
    assert.equal(el.props.get('--lit-beat'), '400ms');
    assert.equal(el.props.get('--lit-flashes'), '3');
    assert.equal(el.getAttribute('data-lit-flash'), '1000');
    assert.match(t.world.children[0].innerHTML, /class="glow-edge"[^>]*pathLength="100"/);
    assert.match(t.world.children[0].innerHTML, /class="glow-wave"/);
    assert.equal(t.world.children[1].children.length, 0);
    assert.deepEqual(t.hl.light({ ids: ['gone'] }), { ok: false, lit: 0 });
  });

  test("a user light replaces the user's earlier one and leaves an agent's; an agent's adds unless told to replace", () => {
    const t = layer();
    t.hl.light({ ids: [t.ids.a] });
    t.hl.light({ ids: [t.ids.c], source: 'ai', assistant: 'codex' });
    t.hl.light({ ids: [t.ids.b] });
    assert.deepEqual(t.hl.state().lit.sort(), [t.ids.b, t.ids.c].sort());
    t.hl.light({ ids: [t.ids.root], source: 'ai', assistant: 'codex' });
    assert.deepEqual(t.hl.state().lit.sort(), [t.ids.b, t.ids.c, t.ids.root].sort());
    t.hl.light({ ids: [t.ids.a], source: 'ai', assistant: 'codex', replace: true });
    assert.deepEqual(t.hl.state().lit.sort(), [t.ids.a, t.ids.b].sort());
    assert.equal(t.elements.get(t.ids.c).getAttribute('data-lit'), null, 'an element whose light went is unpainted');
  });

  test('an agent\'s tag, with "AI" for a nameless one; fields light only when they resolve', () => {
    const t = layer();
    t.hl.light({ ids: [t.ids.a], source: 'ai', assistant: '', field: ' title ', fields: ['title', 'nowhere'] });
    const tags = t.world.children[1].children;
    assert.deepEqual(
      tags.map((s) => s.textContent),
      ['AI Highlighted this'],
    );
    assert.equal(tags[0].props.get('--lit-color'), highlightHex('h035', 'signal'));
    assert.deepEqual(t.hl.state().fields, ['title']);
    assert.equal(t.fields.get('title').getAttribute('data-lit'), 'ai');
    assert.equal(t.store.doc.settings.highlightClaims, undefined, 'a nameless agent claims nothing');
  });

  test('durations and flashes fall back or are clamped; the setting is the default', () => {
    const t = layer({ highlightMs: 3000 });
    t.hl.light({ ids: [t.ids.a], durationMs: 'abc', flashes: 0 });
    assert.equal(t.elements.get(t.ids.a).props.get('--lit-beat'), '1000ms');
    t.hl.light({ ids: [t.ids.a], durationMs: 100, flashes: 40 });
    assert.equal(
      t.elements.get(t.ids.a).props.get('--lit-beat'),
      String(Math.round(DURATION_MIN_MS / FLASH_MAX)) + 'ms',
    );
  });

  test('one sweep timer, armed for the earliest pending expiry: a short light goes out on time after a long one', () => {
    const t = layer();
    t.hl.light({ ids: [t.ids.a], source: 'ai', assistant: 'codex', durationMs: 5000, afterglow: false });
    t.hl.light({ ids: [t.ids.b], source: 'ai', assistant: 'codex', durationMs: 500, afterglow: false });
    assert.equal(t.timers.size, 1, 'one timer');
    assert.equal([...t.timers.values()][0].at, 1000 + 500 + 40);
    t.advance(1600);
    assert.deepEqual(t.hl.state().lit, [t.ids.a], 'the short light is out while the long one runs');
    assert.equal(t.elements.get(t.ids.b).getAttribute('data-lit'), null);
    t.advance(6100);
    assert.deepEqual(t.hl.state().lit, []);
    assert.equal(t.timers.size, 0, 'nothing left to wait for');
  });

  test('with afterglow the card stays lit and stops breathing when its duration ends', () => {
    const t = layer();
    t.hl.light({ ids: [t.ids.a], durationMs: 1000 });
    t.advance(2100);
    const el = t.elements.get(t.ids.a);
    assert.equal(el.getAttribute('data-lit'), 'user');
    assert.equal(el.getAttribute('data-lit-flash'), null);
    assert.equal(el.props.has('--lit-beat'), false);
    assert.doesNotMatch(t.world.children[0].innerHTML, /glow-wave/);
  });

  test('a dim-only request dims for two minutes; dim false lifts it; clear puts everything out', () => {
    const t = layer();
    assert.equal(t.hl.light({ dim: true }).ok, true);
    assert.equal(t.world.classList.contains('is-dim'), true);
    t.advance(1000 + DIM_EXPIRY_MS - 1);
    assert.equal(t.hl.state().dim, true);
    t.hl.light({ dim: false });
    assert.equal(t.world.classList.contains('is-dim'), false);
    t.hl.light({ ids: [t.ids.a], dim: true });
    t.advance(t.clock.t + DIM_EXPIRY_MS + 100);
    assert.equal(t.world.classList.contains('is-dim'), false, 'the dimming ends by itself');
    assert.equal(t.hl.clear(), true);
    assert.equal(t.hl.clear(), false);
    assert.equal(t.elements.get(t.ids.a).getAttribute('data-lit'), null);
  });

  test('a show runs at most 40 steps; a clear step puts things out and the show goes on; a clear from outside stops it', () => {
    const t = layer();
    const steps = Array.from({ length: 50 }, (_, i) =>
      i === 2 ? { clear: true, waitMs: 10 } : { ids: [i % 2 ? t.ids.a : t.ids.b], waitMs: 10 },
    );
    assert.deepEqual(t.hl.script(steps), { ok: true, steps: SHOW_STEP_CAP });
    t.advance(t.clock.t + 15);
    assert.deepEqual(t.hl.state().lit, [t.ids.a]);
    t.advance(t.clock.t + 10);
    assert.deepEqual(t.hl.state().lit, [], 'the clear step');
    t.advance(t.clock.t + 10);
    assert.deepEqual(t.hl.state().lit, [t.ids.a], 'the step after the clear still runs');
    const lit = [];
    t.store.on('highlight', () => {});
    t.hl.clear();
    t.advance(t.clock.t + 1000);
    assert.deepEqual(t.hl.state().lit, lit, 'nothing lights after the show was stopped');
    assert.equal(t.hl.script([{ ids: [t.ids.a], waitMs: 'x' }, { waitMs: 1e9 }, { ids: [t.ids.b] }]).steps, 3);
    t.advance(t.clock.t + 29999);
    assert.deepEqual(t.hl.state().lit, [t.ids.a], 'a wait is clamped to 30 s');
    t.advance(t.clock.t + 2);
    assert.deepEqual(t.hl.state().lit, [t.ids.b]);
  });

  test('the bus event "highlight": a clear form, a show form and a light form', () => {
    const t = layer();
    t.store.emit('highlight', { ids: [t.ids.a] });
    assert.deepEqual(t.hl.state().lit, [t.ids.a]);
    t.store.emit('highlight', { steps: [{ ids: [t.ids.b] }] });
    assert.deepEqual(t.hl.state().lit, [t.ids.b]);
    t.store.emit('highlight', { clear: true });
    assert.deepEqual(t.hl.state().lit, []);
  });

  test("an agent's minted claim is written outside the undo history and saved", async () => {
    const t = layer();
    t.store.mutate('rename', (d) => M.setField(d, t.ids.a, 'text', 'A2'));
    t.hl.light({ ids: [t.ids.a], source: 'ai', assistant: 'codex' });
    t.hl.light({ ids: [t.ids.b], source: 'ai', assistant: 'claude' });
    await Promise.resolve();
    const far = mostDistinctId(['h035', 'h200']);
    const both = { h035: { by: 'codex' }, [far]: { by: 'claude' } };
    assert.deepEqual(t.store.doc.settings.highlightClaims, both);
    assert.deepEqual(t.saved, [both], 'one save, with both claims of the same tick');
    const labels = t.store.log.chain().map((seq) => t.store.log.entryOf(seq).label);
    assert.deepEqual(labels, ['rename'], 'no step for the claim');
    t.store.mutate('grid', (d) => {
      d.settings.gridSpacingX = 48;
    });
    assert.equal(t.store.undo(), true);
    assert.equal(t.store.undo(), true);
    assert.deepEqual(t.store.doc.settings.highlightClaims, both, "the user's undo keeps the claims");
    assert.equal(t.store.redo(), true);
    assert.deepEqual(t.store.doc.settings.highlightClaims, both);
    const saves = [];
    assert.equal(
      releaseClaim(t.store, 'h035', (doc) => saves.push(doc.settings.highlightClaims)),
      true,
    );
    assert.deepEqual(t.store.doc.settings.highlightClaims, { [far]: { by: 'claude' } });
    assert.equal(saves.length, 1);
    assert.equal(
      releaseClaim(t.store, 'h035', () => saves.push(1)),
      false,
    );
  });
});

test('the defaults', () => {
  assert.deepEqual(HIGHLIGHT_DEFAULTS, { durationMs: 1200, flashes: 3, afterglow: true, dim: false });
});
