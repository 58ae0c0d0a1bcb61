import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { shapeForSpeech } from '../../dist-app/src/voice/speech-shape.js';

const FENCE = '```';

describe('shaping a reply for speech', () => {
  test('structure becomes sentences of their own', () => {
    const table = [
      ['## Plan', 'Plan.'],
      ['####### Seven', '####### Seven.'],
      ['#hashtag stays', '#hashtag stays.'],
      ['- [x] done', 'done.'],
      ['* [ ] open item', 'open item.'],
      ['1. one\n2) two', 'one. two.'],
      ['• bullet\n◦ sub', 'bullet. sub.'],
      ['| a | b |', 'a, b.'],
      ['| Name | Size |\n|:---|---:|\n| x | 3 |', 'Name, Size. x, 3.'],
      ['> quoted: ', 'quoted.'],
      ['> > ## nested heading', 'nested heading.'],
      ['Intro line\n- item\nafter', 'Intro line. item. after.'],
      ['first\nsecond\n\nthird', 'first second. third.'],
      ['para\n---\nnext\n* * *\nlast', 'para. next. last.'],
      ['Wow!!!', 'Wow!'],
      ['Really?!. Yes', 'Really? Yes.'],
      ['Ends with a colon:', 'Ends with a colon.'],
      [', ; leading junk', 'leading junk.'],
    ];
    for (const [raw, want] of table) assert.equal(shapeForSpeech(raw), want, JSON.stringify(raw));
  });

  test('code, links, tags and addresses are dropped or read by their words', () => {
    const table = [
      [`${FENCE}js\nconst a = 1;\n${FENCE}`, ''],
      [`Before\n${FENCE}\ncode\n${FENCE}\nAfter`, 'Before. After.'],
      [`Before\n~~~~\ncode\n~~~\nstill code\n~~~~  \nAfter`, 'Before. After.'],
      [`Before\n  ${FENCE}py\nnever closed\n\nmore`, 'Before.'],
      ['x ``` not a fence', 'x not a fence.'],
      ['See [the docs](https://x.example/a b).', 'See the docs.'],
      ['![diagram](pic.png) Shown above', 'Shown above.'],
      ['Press <kbd>Enter</kbd> now', 'Press Enter now.'],
      ['Go to https://example.com/x?y=1 or WWW.example.org today', 'Go to or today.'],
      ['Open file:///home/me/a.txt (local)', 'Open (local).'],
      ['Run `npm` first', 'Run npm first.'],
      ['Call `fetch(url)` here', 'Call here.'],
      ['Empty () and [ ] go', 'Empty and go.'],
      ['Unclosed [label and `tick', 'Unclosed [label and `tick.'],
    ];
    for (const [raw, want] of table) assert.equal(shapeForSpeech(raw), want, JSON.stringify(raw));
  });

  test('emphasis, pictographs and node ids leave only words', () => {
    const table = [
      ['**Bold** and *em* and __strong__ and ~~gone~~', 'Bold and em and strong and gone.'],
      ['_lean_ words, snake_case_name stays', 'lean words, snake_case_name stays.'],
      ['Stray * and ~ marks', 'Stray and marks.'],
      ['Done ✅ → next 🚀 ⭐', 'Done next.'],
      ['Card n12 links to N3a4 and or7', 'Card links to and.'],
      ['See n12, n13, and n14', 'See, and.'],
      ['no12 and n12x stay', 'no12 and n12x stay.'],
      ['Spaces   before  , marks !', 'Spaces before, marks!'],
    ];
    for (const [raw, want] of table) assert.equal(shapeForSpeech(raw), want, JSON.stringify(raw));
  });

  test('line ends of every kind, empty input and the input cap', () => {
    assert.equal(shapeForSpeech('one\r\ntwo\rthree\n\r\nfour'), 'one two three. four.');
    for (const empty of [null, undefined, '', '   \n\n', `${FENCE}\n${FENCE}`]) assert.equal(shapeForSpeech(empty), '');
    const long = `${'word '.repeat(4000)}TAIL`;
    assert.ok(!shapeForSpeech(long).includes('TAIL'));
    assert.ok(shapeForSpeech(long.slice(-20000)).includes('TAIL'));
  });

  test('long runs of one markup character come out whole or empty, never half-read', () => {
    const table = [
      ['*', () => ''],
      ['`', () => ''],
      ['_', () => ''],
      [':', () => ''],
      ['[', (run) => `${run}.`],
      ['<a', (run) => `${run}.`],
      ['[a](', (run) => `${run}.`],
    ];
    for (const [unit, want] of table) {
      const run = unit.repeat(20000 / unit.length);
      assert.equal(shapeForSpeech(run), want(run), unit);
    }
  });
});
