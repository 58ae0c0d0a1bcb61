// The page's bridge, decided once for every host that runs the page:
//
//   __VANTREL_BRIDGE__           a frozen, non-writable global object with exactly two
//                                enumerable members:
//     invoke(name, args)         runs the native command `name` with `args` (an object;
//                                undefined or null mean {}) and answers a promise. It resolves
//                                with the command's value, or with an ArrayBuffer for a command
//                                that answers raw bytes; it rejects with the command's refusal
//                                exactly as the native side gave it: a sentence string, or an
//                                object such as {code, sentence}. A call larger than its command
//                                takes (call_limits.h) is refused the same way without being sent.
//                                One argument may be given as bytes (an ArrayBuffer, a view of
//                                one, or a Blob): the command receives the text those UTF-8
//                                bytes spell; for an argument the command takes as Base64
//                                (call_limits.h), it receives the bytes themselves, which a
//                                frame carries as they are: a file is never encoded to cross.
//     assetUrl(ref)              (not enumerable) the address a picture loads a stored asset
//                                from: "vanasset://localhost/" and the reference's 64 hex digits
//                                in the window (a host may name another base through its
//                                channel's `assetBase`); null for anything but a reference.
//     streamUrl(ref)             (not enumerable) the same for audio and video, which the
//                                window's media engine cannot load from an app scheme: the
//                                shell's loopback media port when it has one, else assetUrl.
//     listen(event, fn)          calls fn({event, payload}) for every native event of that name,
//                                in the order listeners were added, until the unlisten function
//                                it answers is called. A listener that throws is logged to the
//                                console; the other listeners still run.
//
// Wire format (the native half is in envelope.h): a call is posted as the JSON text
// {"name","args"} to window.webkit.messageHandlers.vantrel, whose reply is the JSON text of
// {"ok":true,"value":V} | {"ok":true,"bytes":"<base64>"} | {"ok":false,"error":E}. A call with an
// argument given as bytes, and an answer with long texts, travel as frames instead: an
// ArrayBuffer of a 32-bit little-endian header length, the header's JSON, then the bytes. Script
// messages carry no bytes, so a framed call goes through the channel's `postFrame` where it has
// one, else is posted to the call port's "call/{command}" (bridge.cpp), answered with a frame or
// an envelope; a reply {"ok":true,"frame":NAME} names an answer frame to fetch from its
// "frame/NAME". An answer of raw bytes comes as those bytes alone, typed
// "application/x-vantrel-bytes". Without either, a call's bytes are sent as the text they spell.
// Events arrive as __VANTREL_BRIDGE__.__deliver(name, payloadJsonText), evaluated by the shell;
// `__deliver` is not enumerable and is not for page code.
#include "shell/bridge_script.h"

#include "commands/call_limits.h"
#include "common/json_read.h"

namespace vantrel::shell {

// Long on purpose: the page's side of the bridge is one script text, injected whole before any
// page code runs; only its three marked values are filled in here.
std::string bridge_script(std::string_view stream_base, std::string_view call_base) {
  std::string script = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__VANTREL_BRIDGE__')) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers ? handlers.vantrel : undefined;
  var post = channel ? channel.postMessage.bind(channel) : null;
  var fetchBytes = typeof window.fetch === 'function' ? window.fetch.bind(window) : null;
  var RAW_TYPE = 'application/x-vantrel-bytes';
  var callBase = fetchBytes ? null /* call base */ : null;
  // A frame goes where the channel says, else to the call port (as plain text, which its
  // origin takes without asking first).
  // The call port's path names the command, so the port can refuse a call larger than its
  // command takes before reading any of it.
  var postFrame = channel && typeof channel.postFrame === 'function' ? channel.postFrame.bind(channel)
    : callBase === null ? null : function (frame, name) {
      return fetchBytes(callBase + 'call/' + encodeURIComponent(name), { method: 'POST', body: frame, cache: 'no-store', headers: { 'Content-Type': 'text/plain' } }).then(reading);
    };
  function fetchFrame(name) {
    if (callBase === null) return Promise.reject('The native side sent a reply the page could not read.');
    return fetchBytes(callBase + 'frame/' + encodeURIComponent(name), { cache: 'no-store' }).then(function (response) {
      if (!response.ok) throw 'The native side sent a reply the page could not read.';
      return reading(response);
    });
  }
  var parse = JSON.parse, stringify = JSON.stringify;
  var listeners = new Map();
  var encoder = null, decoder = null;
  var encode = function (text) { encoder = encoder || new TextEncoder(); return encoder.encode(text); };
  var decode = function (bytes) { decoder = decoder || new TextDecoder(); return decoder.decode(bytes); };
  var isBuffer = function (v) { return Object.prototype.toString.call(v) === '[object ArrayBuffer]'; };
  var isBytes = function (v) { return isBuffer(v) || ArrayBuffer.isView(v); };
  var isBlob = function (v) { return typeof Blob === 'function' && v instanceof Blob; };
  var sizeOf = function (v) { return isBlob(v) ? v.size : v.byteLength; };
  // An answer of raw bytes comes as those bytes alone: the page's thread neither decodes nor
  // copies them.
  var reading = function (response) {
    var type = response.headers.get('Content-Type') || '';
    if (type.indexOf(RAW_TYPE) === 0) return response.arrayBuffer().then(function (b) { return { raw: b }; });
    return type.indexOf('application/octet-stream') === 0 ? response.arrayBuffer() : response.text();
  };

  // The call as a frame when one of its arguments is bytes or a Blob: the header names that
  // argument. A Blob's frame is a Blob of the header and it, so its bytes are never copied here;
  // without a way to send frames, a Blob is read as text first (the message is then a promise).
  function callMessage(name, args) {
    var keys = Object.keys(args);
    var key = null;
    for (var i = 0; i < keys.length; i++) if (isBytes(args[keys[i]]) || isBlob(args[keys[i]])) { key = keys[i]; break; }
    var v = key === null ? null : args[key];
    var own = ownLimit(String(name));
    // Bytes given for an argument the command takes as Base64 are those bytes, not a text.
    var raw = key !== null && own !== null && own.base64 === true && own.key === key;
    if (key !== null && postFrame === null) {
      var texts = {};
      var spelled = function (text) {
        keys.forEach(function (k) { texts[k] = k === key ? text : args[k]; });
        return stringify({ name: String(name), args: texts });
      };
      if (raw) return isBlob(v) ? v.arrayBuffer().then(function (b) { return spelled(base64Of(new Uint8Array(b))); }) : spelled(base64Of(viewOf(v)));
      return isBlob(v) ? v.text().then(spelled) : spelled(decode(v));
    }
    if (key === null) return stringify({ name: String(name), args: args });
    var rest = {};
    keys.forEach(function (k) { if (k !== key) rest[k] = args[k]; });
    var header = encode(stringify(raw ? { name: String(name), args: rest, bytes: key } : { name: String(name), args: rest, text: key }));
    var body = isBlob(v) ? v : viewOf(v);
    var frame = new Uint8Array(4 + header.length + (isBlob(v) ? 0 : body.length));
    new DataView(frame.buffer).setUint32(0, header.length, true);
    frame.set(header, 4);
    if (isBlob(v)) return new Blob([frame, v]);
    frame.set(body, 4 + header.length);
    return frame.buffer;
  }

  // An answer frame's envelope, with each long text put back where it stood in the value.
  function unframe(buffer) {
    var n = new DataView(buffer).getUint32(0, true);
    var envelope = parse(decode(new Uint8Array(buffer, 4, n)));
    (envelope.texts || []).forEach(function (t) {
      var path = t[0], at = envelope;
      var keys = ['value'].concat(path);
      for (var i = 0; i < keys.length - 1; i++) at = at[keys[i]];
      Object.defineProperty(at, keys[keys.length - 1], {
        value: decode(new Uint8Array(buffer, 4 + n + t[1], t[2])), writable: true, enumerable: true, configurable: true,
      });
    });
    delete envelope.texts;
    return envelope;
  }

  function viewOf(v) { return isBuffer(v) ? new Uint8Array(v) : new Uint8Array(v.buffer, v.byteOffset, v.byteLength); }
  function base64Of(bytes) {
    if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
    var pieces = [];
    for (var at = 0; at < bytes.length; at += 32766) pieces.push(btoa(String.fromCharCode.apply(null, bytes.subarray(at, at + 32766))));
    return pieces.join('');
  }

  function bytesOf(b64) {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(b64).buffer;
    var bin = atob(b64);
    var out = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out.buffer;
  }

  // The native side takes no call larger than its command's ceiling; one that is would only
  // be carried across to be refused, so it is refused here, before it is even encoded.
  var limits = null /* call limits */;
  function ownLimit(name) {
    if (!limits) return null;
    for (var i = 0; i < limits.commands.length; i++) if (limits.commands[i].command === name) return limits.commands[i];
    return null;
  }
  function tooLarge(name, args, text) {
    if (!limits) return null;
    var own = ownLimit(name);
    var refusal = parse(own ? own.refusal : limits.refusal);
    var ceiling = own ? own.ceiling : limits.ceiling;
    if (text !== undefined) return (typeof text === 'string' ? text.length : sizeOf(text)) > ceiling ? refusal : null;
    var large = own && args ? args[own.key] : undefined;
    if (typeof large === 'string' && large.length > own.maxChars) return refusal;
    // Bytes for a Base64 argument: judged by the text they would spell.
    if (own && own.base64 && (isBytes(large) || isBlob(large)) && Math.ceil(sizeOf(large) / 3) * 4 > own.maxChars) return refusal;
    var given = 0;
    if (args && typeof args === 'object') {
      for (var key in args) {
        if (!Object.prototype.hasOwnProperty.call(args, key)) continue;
        if (typeof args[key] === 'string') given += args[key].length;
        else if (isBytes(args[key]) || isBlob(args[key])) given += sizeOf(args[key]);
      }
    }
    return given > ceiling ? refusal : null;
  }

  function invoke(name, args) {
    return new Promise(function (resolve, reject) {
      if (!post) throw 'The native side of Vantrel is not available in this window.';
      var early = tooLarge(String(name), args);
      if (early !== null) { reject(early); return; }
      var message = callMessage(name, args == null ? {} : args);
      var go = function (m) {
        var late = tooLarge(String(name), args, m);
        if (late !== null) throw late;
        return typeof m === 'string' ? post(m) : postFrame(m, String(name));
      };
      var sent;
      try {
        sent = message !== null && typeof message === 'object' && typeof message.then === 'function' ? message.then(go) : go(message);
      } catch (refused) {
        reject(refused);
        return;
      }
      sent.then(function (reply) {
        if (typeof reply !== 'string') return reply;
        var named = /^\{"ok":true,"frame":"([0-9a-f]+)"\}$/.exec(reply);
        return named ? fetchFrame(named[1]) : reply;
      }).then(function (reply) {
        if (reply !== null && typeof reply === 'object' && isBuffer(reply.raw)) { resolve(reply.raw); return; }
        var envelope;
        try { envelope = isBuffer(reply) ? unframe(reply) : parse(reply); } catch (e) { envelope = null; }
        if (!envelope || typeof envelope !== 'object') {
          reject('The native side sent a reply the page could not read.');
        } else if (envelope.ok === true) {
          resolve(typeof envelope.bytes === 'string' ? bytesOf(envelope.bytes) : envelope.value);
        } else {
          reject(envelope.error);
        }
      }, reject);
    });
  }

  function listen(event, fn) {
    if (typeof fn !== 'function') throw new TypeError('listen needs a function');
    var key = String(event);
    var entry = { fn: fn };
    var list = listeners.get(key);
    if (!list) { list = []; listeners.set(key, list); }
    list.push(entry);
    return function unlisten() {
      var current = listeners.get(key);
      if (!current) return;
      var at = current.indexOf(entry);
      if (at >= 0) current.splice(at, 1);
      if (current.length === 0) listeners.delete(key);
    };
  }

  function deliver(event, payloadText) {
    var list = listeners.get(event);
    if (!list) return;
    var payload = parse(payloadText);
    list.slice().forEach(function (entry) {
      try { entry.fn({ event: event, payload: payload }); } catch (e) {
        console.error('Vantrel: a listener for "' + event + '" threw:', e);
      }
    });
  }

  var assetBase = (channel && typeof channel.assetBase === 'string') ? channel.assetBase : 'vanasset://localhost/';
  var streamBase = null /* stream base */ || assetBase;
  function isRef(ref) { return typeof ref === 'string' && /^sha256:[0-9a-f]{64}$/.test(ref); }
  function assetUrl(ref) { return isRef(ref) ? assetBase + ref.slice(7) : null; }
  function streamUrl(ref) { return isRef(ref) ? streamBase + ref.slice(7) : null; }

  var bridge = { invoke: invoke, listen: listen };
  Object.defineProperty(bridge, '__deliver', { value: deliver });
  Object.defineProperty(bridge, 'assetUrl', { value: assetUrl });
  Object.defineProperty(bridge, 'streamUrl', { value: streamUrl });
  Object.defineProperty(window, '__VANTREL_BRIDGE__', { value: Object.freeze(bridge) });
})();
)JS";
  {
    // Each refusal travels as JSON text, so every rejection hands the page a fresh value.
    json limits = call_limits_for_bridge();
    limits["refusal"] = limits["refusal"].dump();
    for (json& c : limits["commands"]) c["refusal"] = c["refusal"].dump();
    const std::string mark = "null /* call limits */";
    script.replace(script.find(mark), mark.size(), limits.dump(-1, ' ', true));
  }
  if (!stream_base.empty()) {
    const std::string mark = "null /* stream base */";
    script.replace(script.find(mark), mark.size(), json(std::string(stream_base)).dump());
  }
  if (!call_base.empty()) {
    const std::string mark = "null /* call base */";
    script.replace(script.find(mark), mark.size(), json(std::string(call_base)).dump());
  }
  return script;
}

}  // namespace vantrel::shell
