import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { TRUNCATION_NOTICE, capForSpeech, cleanReadCap, readCapOf } from '../../dist-app/src/voice/readcap.js';

// A sentence of exactly n characters ending in a full stop.
const sentence = (word, n) => `${word.repeat(n)}`.slice(0, n - 1) + '.';

describe('read cap', () => {
  test('cleaning takes whole numbers within 1..4000, else 100', () => {
    const table = [
      [0, 1],
      [-5, 1],
      [1, 1],
      [2.5, 3],
      [2.49, 2],
      [4000, 4000],
      [4001, 4000],
      [NaN, 100],
      [Infinity, 100],
      ['300', 100],
      [null, 100],
      [undefined, 100],
    ];
    for (const [value, want] of table) assert.equal(cleanReadCap(value), want, String(value));
    assert.equal(readCapOf({ settings: { voiceReadMaxChars: 250 } }), 250);
    assert.equal(readCapOf({ settings: {} }), 100);
    assert.equal(readCapOf(null), 100);
  });

  test('whole sentences are kept within the cap and the rest is announced', () => {
    const three = [sentence('a', 40), sentence('b', 40), sentence('c', 40)].join(' ');
    const got = capForSpeech(three, 100);
    assert.equal(got, `${sentence('a', 40)} ${sentence('b', 40)}${TRUNCATION_NOTICE}`);
    assert.equal(got.length - TRUNCATION_NOTICE.length, 81);
    assert.equal(TRUNCATION_NOTICE, ' — more on screen.');
  });

  test('a cut of at most ten characters is not announced', () => {
    const text = `${sentence('a', 90)} Ok then.`;
    assert.equal(capForSpeech(text, 90), sentence('a', 90));
    const longer = `${sentence('a', 90)} Ok then now.`;
    assert.equal(capForSpeech(longer, 90), sentence('a', 90) + TRUNCATION_NOTICE);
  });

  test('a first sentence longer than the cap is cut at its last space, else hard', () => {
    const words = Array.from({ length: 100 }, (_, i) => `w${i % 10}xx`).join(' ') + '.';
    const got = capForSpeech(words, 100);
    const kept = got.slice(0, -TRUNCATION_NOTICE.length);
    assert.ok(got.endsWith(TRUNCATION_NOTICE));
    assert.equal(kept, words.slice(0, 101).slice(0, words.slice(0, 101).lastIndexOf(' ')));
    assert.equal(capForSpeech('x'.repeat(500), 100), 'x'.repeat(100) + TRUNCATION_NOTICE);
    assert.equal(capForSpeech(' x'.repeat(3), 1), 'x');
  });

  test('sentence ends need white space or the end after the run of marks', () => {
    const table = [
      ['  One.\n\nTwo!!   Three?  ', 100, 'One. Two!! Three?'],
      ['Version 1.5 is out. Next.', 19, 'Version 1.5 is out.'],
      ['Wait... what? Yes.', 13, 'Wait... what?'],
      ['', 100, ''],
      ['   \n ', 100, ''],
      [null, 100, ''],
    ];
    for (const [text, cap, want] of table) assert.equal(capForSpeech(text, cap), want, JSON.stringify(text));
  });
});
