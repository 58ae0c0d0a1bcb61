import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  parseInline,
  serializeInline,
  inlineText,
  parseMarkdown,
  serializeMarkdown,
  splitLine,
  lineToPlain,
  markdownToPlain,
  isLiveHref,
} from '../../dist-app/src/inspector/markdown.js';
import { formatLine, lineState, caseText, cutTokens } from '../../dist-app/src/inspector/format.js';

const brief = (tokens) =>
  tokens.map((t) =>
    t.t === 'text' ? t.v : t.t === 'link' ? `link(${t.text}|${t.href})` : `${t.t}${t.colour ? t.colour : ''}(${t.v})`,
  );

describe('inline markup', () => {
  const cases = [
    ['**a*b**', ['strong(a*b)']],
    ['*a **b** c*', ['em(a )', 'em(b)', 'em( c)']],
    ['{#ABC|red}', ['color#abc(red)']],
    ['{#abcd|x}', ['{#abcd|x}']],
    ['[]()', ['link(|)']],
    ['snake_case_name', ['snake', 'em(case)', 'name']],
    ['2 * 3 * 4', ['2 ', 'em( 3 )', ' 4']],
    [
      'a ~~b~~ ==c== `d` [e](http://x.y)',
      ['a ', 'strike(b)', ' ', 'mark(c)', ' ', 'code(d)', ' ', 'link(e|http://x.y)'],
    ],
    ['``', ['``']],
    ['[a](b c)', ['[a](b c)']],
    ['****', ['em(*)', '*']],
    ['__x__y', ['strong(x)', 'y']],
    ['{#123456|a}b}', ['color#123456(a)', 'b}']],
    ['line\nbreak **x\ny**', ['line\nbreak ', 'strong(x\ny)']],
  ];
  for (const [text, want] of cases) {
    test(JSON.stringify(text), () => assert.deepEqual(brief(parseInline(text)), want));
  }

  test('two text tokens are never adjacent', () => {
    for (const text of ['a*b', '[x](y z)', 'a`b', '{#12|x}']) {
      const tokens = parseInline(text);
      for (let i = 1; i < tokens.length; i++) assert.ok(!(tokens[i].t === 'text' && tokens[i - 1].t === 'text'), text);
    }
  });

  test('parse then serialise gives the text back (random texts of marker characters)', () => {
    const alphabet = ['*', '_', '~', '=', '`', '[', ']', '(', ')', '{', '}', '#', '|', 'a', 'B', '3', ' ', '\n', 'f'];
    let seed = 7;
    const rnd = (n) => (seed = (seed * 1103515245 + 12345) % 2147483648) % n;
    for (let k = 0; k < 3000; k++) {
      let text = '';
      const len = rnd(24);
      for (let i = 0; i < len; i++) text += alphabet[rnd(alphabet.length)];
      assert.equal(
        serializeInline(parseInline(text)),
        text.replace(/\{#[0-9a-fA-F]+\|/g, (m) => m.toLowerCase()),
        JSON.stringify(text),
      );
    }
  });

  test('a hostile 20,000-character body parses and reads back', () => {
    for (const unit of ['*a', '**a', '[a', '{#abc|', '`', '_x_', '==a~~']) {
      const text = unit.repeat(Math.ceil(20000 / unit.length)).slice(0, 20000);
      assert.equal(serializeInline(parseInline(text)), text);
    }
  });

  test('only http(s) and mailto addresses are live links', () => {
    for (const href of ['http://a.b', 'HTTPS://a.b/c', 'mailto:x@y.z']) assert.ok(isLiveHref(href), href);
    for (const href of [
      'javascript:alert(1)',
      ' JavaScript:alert(1)',
      'data:text/html,x',
      'file:///etc/passwd',
      '/relative',
      'x.html',
      '//evil.example',
      '',
    ]) {
      assert.ok(!isLiveHref(href), href);
    }
  });
});

describe('block markup', () => {
  const kinds = (md) => parseMarkdown(md).map((b) => b.kind);
  test('lines by their form', () => {
    assert.deepEqual(kinds('####### seven\n#title\n  - item\n1) one\n> q\n\n## h'), [
      'para',
      'para',
      'bullet',
      'ordered',
      'quote',
      'blank',
      'heading',
    ]);
    assert.equal(parseMarkdown('  - item')[0].prefix, '  - ');
    assert.equal(parseMarkdown('### x')[0].level, 3);
  });
  test('fences: three tildes are not closed by backticks; unclosed takes the rest', () => {
    const [b] = parseMarkdown('~~~\na\n```\nb');
    assert.deepEqual([b.kind, b.body, b.close], ['code', ['a', '```', 'b'], null]);
    assert.equal(serializeMarkdown(parseMarkdown('~~~\na\n```\nb')), '~~~\na\n```\nb');
    const [c] = parseMarkdown('```js\nx\n```js\n ```  ');
    assert.deepEqual([c.body, c.close], [['x', '```js'], ' ```  ']);
  });
  test('parse then serialise gives the text back', () => {
    for (const md of [
      '# a\n\n  \n- b\n* c\n+ d\n10. e\n>f\n> g **h**\n```\n*x*\n```\ntail',
      '',
      '\n\n',
      '  1) x\n\t> y',
    ]) {
      assert.equal(serializeMarkdown(parseMarkdown(md)), md);
    }
  });
  test('plain text', () => {
    assert.equal(markdownToPlain('# **a**\n\n- [b](c)\n```\n*x*\n```'), 'a\n\nb\n*x*');
    assert.equal(lineToPlain('## *a* b'), 'a b');
    assert.deepEqual(splitLine('### a\nb'), { prefix: '### ', level: 3, text: 'a b' });
    assert.deepEqual(splitLine('####### a'), { prefix: '', level: 0, text: '####### a' });
  });
});

describe('formatting a line', () => {
  const fmt = (md, range, action) => formatLine(md, range, action);
  test('style toggles and flattens', () => {
    assert.deepEqual(fmt('a **bc** d', { start: 2, end: 4 }, { op: 'style', style: 'strong' }), {
      text: 'a bc d',
      start: 2,
      end: 4,
    });
    assert.deepEqual(fmt('a **b**c d', { start: 2, end: 4 }, { op: 'style', style: 'strong' }), {
      text: 'a **bc** d',
      start: 2,
      end: 4,
    });
    assert.equal(fmt('abc', null, { op: 'style', style: 'code' }).text, '`abc`');
    assert.equal(fmt('abc', null, { op: 'style', style: 'nope' }).text, 'abc');
  });
  test('sizes, clear and colours', () => {
    assert.equal(fmt('## Title', null, { op: 'clear' }).text, 'Title');
    assert.equal(fmt('## Title', { start: 0, end: 2 }, { op: 'clear' }).text, '## Title');
    assert.equal(fmt('', null, { op: 'size', prefix: '# ' }).text, '');
    assert.equal(fmt('## x', null, { op: 'size', prefix: '### ' }).text, '### x');
    assert.equal(fmt('ab', { start: 0, end: 1 }, { op: 'color', value: ' #ABC ' }).text, '{#abc|a}b');
    assert.equal(fmt('{#abc|ab}', null, { op: 'color', value: 'red' }).text, 'ab');
  });
  test('case modes', () => {
    assert.equal(caseText('hello. world? yes', 'sentence'), 'Hello. World? Yes');
    assert.equal(caseText("don't stop", 'title'), "Don'T Stop");
    assert.equal(fmt('ab **cd** [ef](g)', null, { op: 'case', mode: 'upper' }).text, 'AB **CD** [EF](g)');
  });
  test('words holding the marker: the other marker, or the line unchanged', () => {
    const bold = fmt('a**b', null, { op: 'style', style: 'strong' });
    assert.equal(bold.text, '__a**b__');
    assert.deepEqual(brief(parseInline(bold.text)), ['strong(a**b)']);
    assert.equal(fmt('a**b__c', null, { op: 'style', style: 'strong' }).text, 'a**b__c');
    assert.equal(fmt('a}b', null, { op: 'color', value: '#123' }).text, 'a}b');
    assert.equal(fmt('a~~b', null, { op: 'style', style: 'strike' }).text, 'a~~b');
    assert.equal(fmt('a`b', null, { op: 'style', style: 'code' }).text, 'a`b');
    assert.equal(fmt('x*y', null, { op: 'style', style: 'em' }).text, '_x*y_');
  });
  test('every result reads back as asked (random lines, ranges and actions)', () => {
    const alphabet = ['*', '_', '~', '=', '`', '[', ']', '(', ')', '{', '}', '#', '|', 'a', 'b', ' '];
    const actions = [
      { op: 'style', style: 'strong' },
      { op: 'style', style: 'em' },
      { op: 'style', style: 'mark' },
      { op: 'color', value: '#abc' },
      { op: 'clear' },
    ];
    let seed = 3;
    const rnd = (n) => (seed = (seed * 1103515245 + 12345) % 2147483648) % n;
    for (let k = 0; k < 2000; k++) {
      let md = '';
      for (let i = rnd(12); i > 0; i--) md += alphabet[rnd(alphabet.length)];
      const len = lineToPlain(md).length;
      const range = { start: rnd(len + 1), end: rnd(len + 1) };
      const action = actions[rnd(actions.length)];
      const out = formatLine(md, range, action);
      if (out.text === md || out.text === '') continue;
      const state = lineState(out.text, { start: out.start, end: out.end });
      if (action.op === 'color') assert.equal(state.colour, '#abc', JSON.stringify([md, range, out]));
      assert.equal(lineToPlain(out.text), lineToPlain(md), JSON.stringify([md, range, action, out]));
    }
  });
  test('lineState and cutTokens', () => {
    assert.deepEqual(lineState('# **a**', null), { prefix: '# ', active: ['strong'], colour: '', empty: false });
    assert.deepEqual(lineState('', null).empty, true);
    assert.deepEqual(brief(cutTokens(parseInline('x[ab](c)'), 0, 2)), ['x', 'a']);
    assert.deepEqual(brief(cutTokens(parseInline('x[ab](c)'), 1, 3)), ['link(ab|c)']);
    assert.equal(inlineText(cutTokens(parseInline('**ab**cd'), 1, 3)), 'bc');
  });
});
