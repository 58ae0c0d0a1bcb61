// The bridge script the window shell injects, run in a fresh JS realm against a fake message
// handler: the call format, the answer envelope, events. (No display needed.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const cpp = fs.readFileSync(path.join(root, 'src/shell/bridge_script.cpp'), 'utf8');
const SCRIPT = cpp.slice(cpp.indexOf('R"JS(') + 'R"JS('.length, cpp.indexOf(')JS"'));

// A page realm with the bridge injected. `reply(call)` answers each posted call with the
// envelope text the native side would send (or a promise of it).
function page(reply, { withHandler = true, limits = null } = {}) {
  const posted = [];
  const errors = [];
  const context = vm.createContext({ atob, console: { error: (...a) => errors.push(a) } });
  const window = vm.runInContext('globalThis', context);
  window.window = window;
  if (withHandler) {
    window.webkit = {
      messageHandlers: {
        vantrel: {
          postMessage(text) {
            posted.push(text);
            return Promise.resolve().then(() => reply(JSON.parse(text)));
          },
        },
      },
    };
  }
  vm.runInContext(limits ? SCRIPT.replace('null /* call limits */', JSON.stringify(limits)) : SCRIPT, context);
  return { bridge: window.__VANTREL_BRIDGE__, window, posted, errors, run: (code) => vm.runInContext(code, context) };
}

const envelope = (obj) => JSON.stringify(obj);

test('invoke posts the name and the arguments as one JSON text; missing arguments are {}', async () => {
  const p = page(() => envelope({ ok: true, value: null }));
  await p.bridge.invoke('store_read', { name: 'a.json' });
  await p.bridge.invoke('build_stamp');
  await p.bridge.invoke('build_stamp', null);
  await p.bridge.invoke(42, {});
  assert.deepEqual(p.posted, [
    '{"name":"store_read","args":{"name":"a.json"}}',
    '{"name":"build_stamp","args":{}}',
    '{"name":"build_stamp","args":{}}',
    '{"name":"42","args":{}}',
  ]);
});

test('answers: a value resolves, bytes become an ArrayBuffer, a refusal rejects with itself', async () => {
  const all = Buffer.from(Array.from({ length: 256 }, (_, i) => i));
  const replies = {
    value: { ok: true, value: { b: 1, a: [null, 'x'] } },
    bytes: { ok: true, bytes: all.toString('base64') },
    empty: { ok: true, bytes: '' },
    sentence: { ok: false, error: 'Command nope not found' },
    object: { ok: false, error: { code: 'quit-in-progress', sentence: 'Vantrel is already shutting down.' } },
  };
  const p = page((call) => envelope(replies[call.name]));
  assert.deepEqual(JSON.parse(JSON.stringify(await p.bridge.invoke('value'))), { b: 1, a: [null, 'x'] });
  const buffer = await p.bridge.invoke('bytes');
  assert.equal(Object.prototype.toString.call(buffer), '[object ArrayBuffer]');
  assert.deepEqual(Buffer.from(buffer), all);
  assert.equal((await p.bridge.invoke('empty')).byteLength, 0);
  await assert.rejects(p.bridge.invoke('sentence'), (e) => e === 'Command nope not found');
  await assert.rejects(p.bridge.invoke('object'), (e) => {
    assert.deepEqual(JSON.parse(JSON.stringify(e)), replies.object.error);
    return true;
  });
});

test('broken replies and broken calls reject instead of hanging', async () => {
  const p = page((call) => {
    if (call.name === 'garbage') return 'not json';
    if (call.name === 'scalar') return '7';
    throw new Error('the handler failed');
  });
  await assert.rejects(
    p.bridge.invoke('garbage'),
    (e) => e === 'The native side sent a reply the page could not read.',
  );
  await assert.rejects(p.bridge.invoke('scalar'), (e) => e === 'The native side sent a reply the page could not read.');
  await assert.rejects(p.bridge.invoke('other'), /the handler failed/);
  await assert.rejects(p.run("__VANTREL_BRIDGE__.invoke('x', { n: 1n })"), /BigInt/);
  const bare = page(null, { withHandler: false });
  await assert.rejects(
    bare.bridge.invoke('x'),
    (e) => e === 'The native side of Vantrel is not available in this window.',
  );
});

test('the global is one frozen object with invoke and listen, and a second injection keeps it', () => {
  const p = page(() => envelope({ ok: true, value: null }));
  const first = p.bridge;
  assert.deepEqual(Object.keys(first), ['invoke', 'listen']);
  assert.ok(Object.isFrozen(first));
  const d = Object.getOwnPropertyDescriptor(p.window, '__VANTREL_BRIDGE__');
  assert.equal(d.writable, false);
  assert.equal(d.configurable, false);
  p.run(SCRIPT);
  assert.equal(p.window.__VANTREL_BRIDGE__, first);
  assert.throws(() => p.run("'use strict'; __VANTREL_BRIDGE__.invoke = null;"));
});

test('events reach their listeners in order with {event, payload}; unlisten stops them', () => {
  const p = page(() => envelope({ ok: true, value: null }));
  const seen = [];
  const off1 = p.bridge.listen('quit_requested', (e) => seen.push(['a', e.event, e.payload]));
  p.bridge.listen('quit_requested', () => {
    throw new Error('boom');
  });
  const off3 = p.bridge.listen('quit_requested', (e) => {
    seen.push(['c', e.payload]);
    p.bridge.listen('quit_requested', () => seen.push(['late'])); // joins from the next event on
  });
  p.bridge.listen('other', () => seen.push(['other']));
  p.run('__VANTREL_BRIDGE__.__deliver("quit_requested", "null")');
  assert.deepEqual(JSON.parse(JSON.stringify(seen)), [
    ['a', 'quit_requested', null],
    ['c', null],
  ]);
  assert.equal(p.errors.length, 1, 'the throwing listener is logged');
  off1();
  off1();
  off3();
  seen.length = 0;
  p.run('__VANTREL_BRIDGE__.__deliver("quit_requested", "{\\"n\\":2}")');
  assert.deepEqual(JSON.parse(JSON.stringify(seen)), [['late']]);
  assert.throws(() => p.bridge.listen('x', 'not a function'), { name: 'TypeError' });
});

test('a payload with a __proto__ key stays data', () => {
  const p = page(() => envelope({ ok: true, value: null }));
  let payload;
  p.bridge.listen('e', (e) => (payload = e.payload));
  p.run('__VANTREL_BRIDGE__.__deliver("e", \'{"__proto__":{"polluted":true},"n":1}\')');
  assert.equal(p.run('({}).polluted'), undefined);
  assert.equal(Object.getPrototypeOf(payload), p.run('Object.prototype'));
  assert.deepEqual(Object.keys(payload), ['__proto__', 'n']);
});

// Frames: a 32-bit little-endian header length, the header's JSON, the bytes.
function frame(header, bytes = new Uint8Array(0)) {
  const head = new TextEncoder().encode(JSON.stringify(header));
  const out = new Uint8Array(4 + head.length + bytes.length);
  new DataView(out.buffer).setUint32(0, head.length, true);
  out.set(head, 4);
  out.set(bytes, 4 + head.length);
  return out.buffer;
}
function unframe(buffer) {
  const n = new DataView(buffer).getUint32(0, true);
  return {
    header: JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, n))),
    bytes: new Uint8Array(buffer, 4 + n),
  };
}

test('long texts travel as frames: a call with bytes is posted to the call port, an answer comes back as a frame, directly or by its name', async () => {
  const base = 'http://127.0.0.1:9/calls-x/';
  const script = SCRIPT.replace('null /* call base */', JSON.stringify(base));
  const text = `é ${'board '.repeat(5000)}"\n`;
  const fetched = [];
  const answer = frame(
    {
      ok: true,
      value: { rows: [['b.vantrel.json', '', 1]], n: 2 },
      texts: [[['rows', 0, 1], 0, new TextEncoder().encode(text).length]],
    },
    new TextEncoder().encode(text),
  );
  const context = vm.createContext({
    atob,
    TextEncoder,
    TextDecoder,
    console,
    fetch: async (url, init = {}) => {
      fetched.push({ url, init });
      const body = url.endsWith('/frame/00ff') || url.includes('/call/') ? answer : null;
      return {
        ok: Boolean(body),
        headers: { get: () => 'application/octet-stream' },
        arrayBuffer: async () => body,
        text: async () => '',
      };
    },
  });
  const window = vm.runInContext('globalThis', context);
  window.window = window;
  const posted = [];
  window.webkit = {
    messageHandlers: {
      vantrel: { postMessage: (t) => (posted.push(t), Promise.resolve('{"ok":true,"frame":"00ff"}')) },
    },
  };
  vm.runInContext(script, context);
  const bridge = window.__VANTREL_BRIDGE__;
  // a bytes argument: one frame, the other arguments in its header, the bytes as they are
  const got = await bridge.invoke('store_write_atomic', {
    name: 'b.vantrel.json',
    text: new TextEncoder().encode(text),
    kind: 'document',
  });
  assert.equal(fetched[0].url, `${base}call/store_write_atomic`, 'the path names the command');
  assert.equal(fetched[0].init.method, 'POST');
  assert.equal(fetched[0].init.headers['Content-Type'], 'text/plain', 'a simple request: no preflight');
  const sent = unframe(fetched[0].init.body);
  assert.deepEqual(sent.header, {
    name: 'store_write_atomic',
    args: { name: 'b.vantrel.json', kind: 'document' },
    text: 'text',
  });
  assert.equal(new TextDecoder().decode(sent.bytes), text);
  assert.deepEqual(
    JSON.parse(JSON.stringify(got)),
    { rows: [['b.vantrel.json', text, 1]], n: 2 },
    'each text is put back where it stood',
  );
  assert.equal(posted.length, 0, 'nothing went as a script message');
  // an answer to a script message kept as a frame is fetched by its name
  const named = await bridge.invoke('store_snapshot', {});
  assert.equal(posted.length, 1);
  assert.equal(fetched[1].url, `${base}frame/00ff`);
  assert.equal(named.rows[0][1], text);
});

test('an answer of raw bytes is fetched as those bytes alone and resolves with that very buffer', async () => {
  const base = 'http://127.0.0.1:9/calls-x/';
  const bytes = new Uint8Array([0, 1, 2, 250, 255]).buffer;
  const fetched = [];
  const context = vm.createContext({ atob, TextEncoder, TextDecoder, console });
  const window = vm.runInContext('globalThis', context);
  window.window = window;
  window.fetch = async (url) => {
    fetched.push(url);
    return {
      ok: true,
      headers: { get: () => 'application/x-vantrel-bytes' },
      arrayBuffer: async () => bytes,
      text: async () => {
        throw new Error('raw bytes are never read as text');
      },
    };
  };
  window.webkit = {
    messageHandlers: { vantrel: { postMessage: () => Promise.resolve('{"ok":true,"frame":"0a0b"}') } },
  };
  vm.runInContext(SCRIPT.replace('null /* call base */', JSON.stringify(base)), context);
  const got = await window.__VANTREL_BRIDGE__.invoke('media_hydrate_asset', { assetRef: 'sha256:00' });
  assert.equal(got, bytes, 'the fetched buffer itself: not decoded, not copied');
  assert.deepEqual(fetched, [`${base}frame/0a0b`]);
});

test('without a call port, bytes travel as the text they spell; a channel of its own carries frames', async () => {
  const text = 'ünï'.repeat(3);
  const p = page(() => envelope({ ok: true, value: 1 }));
  p.window.TextEncoder = TextEncoder;
  p.window.TextDecoder = TextDecoder;
  await p.bridge.invoke('store_write', { name: 'a', text: new TextEncoder().encode(text) });
  assert.deepEqual(JSON.parse(p.posted[0]), { name: 'store_write', args: { name: 'a', text } });
  // the page host's channel takes frames itself
  const framed = [];
  const context = vm.createContext({ atob, TextEncoder, TextDecoder, console });
  const window = vm.runInContext('globalThis', context);
  window.window = window;
  window.webkit = {
    messageHandlers: {
      vantrel: {
        postMessage: () => Promise.reject(new Error('not a text')),
        postFrame: (f) => (framed.push(f), Promise.resolve('{"ok":true,"value":"done"}')),
      },
    },
  };
  vm.runInContext(SCRIPT, context);
  assert.equal(
    await window.__VANTREL_BRIDGE__.invoke('store_write', { name: 'a', text: new TextEncoder().encode(text) }),
    'done',
  );
  assert.equal(new TextDecoder().decode(unframe(framed[0]).bytes), text);
});

test('a Blob argument travels as a frame that is a Blob of the header and it; without frames, as the text it spells; too large, not at all', async () => {
  const text = `ü ${'card '.repeat(3000)}\n`;
  const blob = new Blob([new TextEncoder().encode(text)]);
  const framed = [];
  const context = vm.createContext({ atob, TextEncoder, TextDecoder, Blob, console });
  const window = vm.runInContext('globalThis', context);
  window.window = window;
  window.webkit = {
    messageHandlers: {
      vantrel: {
        postMessage: () => Promise.reject(new Error('not a text')),
        postFrame: (f) => (framed.push(f), Promise.resolve('{"ok":true,"value":"done"}')),
      },
    },
  };
  vm.runInContext(SCRIPT, context);
  assert.equal(
    await window.__VANTREL_BRIDGE__.invoke('store_write_atomic', { name: 'b', text: blob, kind: 'document' }),
    'done',
  );
  assert.ok(framed[0] instanceof Blob, 'the frame is a Blob');
  const sent = unframe(await framed[0].arrayBuffer());
  assert.deepEqual(sent.header, { name: 'store_write_atomic', args: { name: 'b', kind: 'document' }, text: 'text' });
  assert.equal(new TextDecoder().decode(sent.bytes), text);
  // no channel for frames: the Blob is read and sent as its text, in a call of its own
  const p = page(() => envelope({ ok: true, value: 1 }));
  p.window.TextEncoder = TextEncoder;
  p.window.TextDecoder = TextDecoder;
  p.window.Blob = Blob;
  assert.equal(await p.bridge.invoke('store_write', { name: 'a', text: blob }), 1);
  assert.deepEqual(JSON.parse(p.posted[0]), { name: 'store_write', args: { name: 'a', text } });
  // a Blob larger than any call is refused by its size, before it is read or sent
  const limits = {
    commands: [],
    ceiling: 200,
    refusal: JSON.stringify('The page sent a command call larger than the native side accepts.'),
  };
  const q = page(() => envelope({ ok: true, value: 'ran' }), { limits });
  q.window.Blob = Blob;
  await assert.rejects(
    q.bridge.invoke('store_write', { name: 'a', text: new Blob(['x'.repeat(300)]) }),
    (e) => e === 'The page sent a command call larger than the native side accepts.',
  );
  assert.equal(q.posted.length, 0);
});

// The table as the shell fills it in (call_limits_for_bridge), at a size this realm can hold.
test("a call larger than its command takes is refused with that command's own refusal and never sent", async () => {
  const tooLarge = JSON.stringify({ code: 'media_asset_too_large', sentence: 'too large' });
  const limits = {
    commands: [{ command: 'media_store_bytes', key: 'base64', maxChars: 100, ceiling: 164, refusal: tooLarge }],
    ceiling: 200,
    refusal: JSON.stringify('The page sent a command call larger than the native side accepts.'),
  };
  const p = page(() => envelope({ ok: true, value: 'ran' }), { limits });
  const general = (e) => e === 'The page sent a command call larger than the native side accepts.';
  const own = (e) => {
    assert.deepEqual(JSON.parse(JSON.stringify(e)), JSON.parse(tooLarge));
    return true;
  };
  const cases = [
    ['media_store_bytes', { base64: 'A'.repeat(100) }, null],
    ['media_store_bytes', { base64: 'A'.repeat(101) }, own], // the argument alone
    ['media_store_bytes', { base64: 'A'.repeat(90), declaredMime: 'x'.repeat(80) }, own], // the whole call
    ['media_store_bytes', { base64: 'A'.repeat(40), fence: { boardId: 'b'.repeat(130) } }, own], // once encoded
    ['store_write', { name: 'a', text: 'x'.repeat(120) }, null],
    ['store_write', { name: 'a', text: 'x'.repeat(170) }, general],
    ['store_write', { name: 'a', nested: { text: 'x'.repeat(170) } }, general],
  ];
  for (const [name, args, refused] of cases) {
    const before = p.posted.length;
    if (refused) await assert.rejects(p.bridge.invoke(name, args), refused, `${name} ${JSON.stringify(args).length}`);
    else assert.equal(await p.bridge.invoke(name, args), 'ran');
    assert.equal(p.posted.length - before, refused ? 0 : 1, `${name}: sent only when taken`);
  }
  // Each refusal is a value of its own.
  const a = await p.bridge.invoke('media_store_bytes', { base64: 'A'.repeat(101) }).catch((e) => e);
  const b = await p.bridge.invoke('media_store_bytes', { base64: 'A'.repeat(101) }).catch((e) => e);
  assert.notEqual(a, b);
});

test('bytes for an argument the command takes as Base64 travel as they are; without frames, as their Base64; too many, not at all', async () => {
  const tooLarge = JSON.stringify({ code: 'media_asset_too_large', sentence: 'too large' });
  const limits = {
    commands: [
      { command: 'media_store_bytes', key: 'base64', maxChars: 100, ceiling: 164, refusal: tooLarge, base64: true },
    ],
    ceiling: 200,
    refusal: JSON.stringify('The page sent a command call larger than the native side accepts.'),
  };
  const script = SCRIPT.replace('null /* call limits */', JSON.stringify(limits));
  const bytes = new Uint8Array(75).map((_, i) => (i * 37 + 11) & 255); // 100 characters of Base64
  const framed = [];
  const context = vm.createContext({ atob, btoa, TextEncoder, TextDecoder, Blob, console });
  const window = vm.runInContext('globalThis', context);
  window.window = window;
  window.webkit = {
    messageHandlers: {
      vantrel: {
        postMessage: () => Promise.reject(new Error('not a text')),
        postFrame: (f, name) => (framed.push([f, name]), Promise.resolve('{"ok":true,"value":"stored"}')),
      },
    },
  };
  vm.runInContext(script, context);
  const bridge = window.__VANTREL_BRIDGE__;
  assert.equal(await bridge.invoke('media_store_bytes', { base64: new Blob([bytes]), declaredMime: null }), 'stored');
  assert.equal(framed[0][1], 'media_store_bytes', 'the frame is posted under its command');
  const sent = unframe(await framed[0][0].arrayBuffer());
  assert.deepEqual(sent.header, { name: 'media_store_bytes', args: { declaredMime: null }, bytes: 'base64' });
  assert.deepEqual([...sent.bytes], [...bytes], 'the bytes themselves, not their text');
  // bytes of any other argument still spell a text
  await bridge.invoke('media_store_bytes', {
    declaredMime: null,
    other: new TextEncoder().encode('hi'),
    base64: 'AAAA',
  });
  assert.equal(unframe(await framed[1][0]).header.text, 'other');
  // one byte more than 100 characters of Base64 take: refused before anything is sent
  await assert.rejects(bridge.invoke('media_store_bytes', { base64: new Blob([new Uint8Array(76)]) }), (e) => {
    assert.deepEqual(JSON.parse(JSON.stringify(e)), JSON.parse(tooLarge));
    return true;
  });
  assert.equal(framed.length, 2);
  // no way to send frames: the bytes go as their Base64 text
  const p = page(() => envelope({ ok: true, value: 1 }), { limits });
  p.window.Blob = Blob;
  p.window.btoa = btoa;
  assert.equal(await p.bridge.invoke('media_store_bytes', { base64: new Blob([bytes]) }), 1);
  assert.deepEqual(JSON.parse(p.posted[0]), {
    name: 'media_store_bytes',
    args: { base64: Buffer.from(bytes).toString('base64') },
  });
});
