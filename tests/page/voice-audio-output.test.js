// One page's speaker routing, in order: this module's state lives for the page, as it does there.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { onSpeakerTrouble, routeElement, setAppSpeaker } from '../../dist-app/src/voice/audio-output.js';
import { settle } from './lib/fake-voice-bridge.js';

const devices = [];
let onChange = null;
const troubles = [];

function element({ connected = true } = {}) {
  const plays = [];
  return {
    sinkId: '',
    isConnected: connected,
    sets: [],
    async setSinkId(id) {
      if (id === 'broken') throw new Error('NotFoundError');
      this.sets.push(id);
      this.sinkId = id;
    },
    addEventListener: (type, fn) => type === 'play' && plays.push(fn),
    play: () => plays.forEach((fn) => fn()),
  };
}

const output = (deviceId, label) => ({ kind: 'audiooutput', deviceId, label });

describe('speaker routing', () => {
  let off;
  before(() => {
    Object.defineProperty(globalThis, 'navigator', {
      configurable: true,
      value: {
        mediaDevices: {
          enumerateDevices: async () => devices.slice(),
          addEventListener: (type, fn) => {
            if (type === 'devicechange') onChange = fn;
          },
        },
      },
    });
    off = onSpeakerTrouble((s) => troubles.push(s));
  });
  after(() => {
    off();
    delete globalThis.navigator;
    delete globalThis.HTMLMediaElement;
  });

  test('an engine without setSinkId routes nothing and says nothing', async () => {
    assert.equal(setAppSpeaker('Desk speakers', { fromHuman: true }), 'Desk speakers');
    assert.equal(await routeElement({ addEventListener() {} }), false);
    assert.equal(await routeElement(null), false);
    await settle();
    assert.deepEqual(troubles, []);
    assert.equal(onChange, null);
  });

  test('labels match by their cleaned name, and a device change routes again', async () => {
    globalThis.HTMLMediaElement = { prototype: { setSinkId() {} } };
    devices.push(
      output('default', 'Default'),
      output('id-usb', 'USB Headset'),
      output('id-spk', 'Speakers (1234:abcd)'),
    );
    setAppSpeaker('speakers', { fromHuman: true });
    const el = element();
    assert.equal(await routeElement(el), true);
    assert.deepEqual(el.sets, ['id-spk']);
    assert.equal(await routeElement(el), true);
    assert.deepEqual(el.sets, ['id-spk'], 'an element already on the device is left alone');

    setAppSpeaker('headset');
    await settle();
    assert.deepEqual(el.sets, ['id-spk', 'id-usb'], 'a label that holds the name is taken');

    devices.splice(1, 1, output('id-usb2', 'USB Headset'));
    onChange();
    await settle();
    assert.deepEqual(el.sets.at(-1), 'id-usb2');
    assert.deepEqual(troubles, []);
  });

  test('a name no label holds goes to the usual speaker and is announced once', async () => {
    const el = element();
    const gone = element();
    await routeElement(gone);
    gone.isConnected = false;
    setAppSpeaker('Garden', { fromHuman: true });
    assert.equal(await routeElement(el), true);
    assert.deepEqual(gone.sets, ['id-usb2'], 'an element that left the page is forgotten');
    assert.equal(el.sinkId, '');
    onChange();
    await settle();
    assert.deepEqual(troubles, [
      '"Garden" is not on this machine right now. Video and voice notes will use the usual speaker until it is back.',
    ]);
    el.play();
    await settle();
    assert.equal(troubles.length, 1);
  });

  test('unnamed devices are announced only for a name the user picked; a failed route says gone', async () => {
    devices.splice(0, devices.length, output('id-x', ''));
    setAppSpeaker('Desk', { fromHuman: false });
    await settle();
    assert.equal(troubles.length, 1);
    setAppSpeaker('Desk2', { fromHuman: true });
    await settle();
    assert.equal(
      troubles.at(-1),
      'This machine will not name its speakers to Vantrel, so video and voice notes play on the usual speaker rather than on "Desk2".',
    );
    devices.splice(0, devices.length, output('broken', 'Broken Speaker'));
    setAppSpeaker('Broken Speaker', { fromHuman: true });
    const el = element();
    assert.equal(await routeElement(el), false);
    assert.equal(
      troubles.at(-1),
      '"Broken Speaker" is not on this machine right now. Video and voice notes will use the usual speaker until it is back.',
    );
  });
});
