import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  sessionReport,
  sessionView,
  collapseRuns,
  runDifference,
  runHuman,
  spanText,
  SESSION_PRE_BUDGET,
} from '../../../dist-app/src/ai/session-view.js';

const base = {
  ok: true,
  connected: true,
  provider: 'claude',
  pid: 42,
  exe: '/usr/bin/claude',
  cwd: '/home/u',
  commandLine: 'claude -p',
  commandLineNote: 'note',
  envOmitted: "1 variable is deliberately not shown — it carries this session's credential.",
  startedAtMs: 1000,
  headline: 'It is waiting.',
  budgetMs: 540000,
  lines: [],
};
const line = (over) => ({ atMs: 2000, stream: 'stdout', text: 'x', ...over });

describe('session titles', () => {
  const cases = [
    ['past its budget', { turnOpen: true, turnOpenMs: 545000 }, 'No answer for 9m 5s — past its 9m 0s budget'],
    [
      'open turn with quiet',
      { turnOpen: true, turnOpenMs: 12000, lastEventAgoMs: 3500 },
      'Waiting 12s for an answer, nothing new for 3s',
    ],
    ['open turn unknown span', { turnOpen: true, turnOpenMs: null }, 'Waiting an unknown time for an answer'],
    ['gone', { connected: false }, 'The program is gone — this is what it left behind'],
    ['unhandled', { unhandledMethods: { 'x/y': 2, a: 1 } }, 'Nothing is running — 3 lines this app does not act on'],
    ['all acted on', {}, 'Nothing is running, and every line was acted on'],
  ];
  for (const [name, over, title] of cases)
    test(name, () => assert.equal(sessionReport({ ...base, ...over }).title, title));

  test('failed, empty and pre-turn Cursor reports', () => {
    assert.deepEqual(
      [sessionReport({ ok: false, reason: 'gone' }).title, sessionReport({ ok: false, reason: 'gone' }).body],
      ['The session could not be read', 'gone'],
    );
    assert.equal(sessionReport(null).body, 'The desktop side was asked what is running and answered with nothing.');
    assert.equal(
      sessionReport({ ok: true, connected: false, provider: 'cursor' }).title,
      'No program has been started from here',
    );
  });

  test('spans', () => {
    assert.deepEqual([999, 1000, 59999, 60000, -1, undefined].map(spanText), [
      '999ms',
      '1s',
      '59s',
      '1m 0s',
      'an unknown time',
      'an unknown time',
    ]);
  });
});

describe('session paragraphs and suspects', () => {
  test('suspects are counted from unhandled lines when the report has no counts, high first then by name', () => {
    const lines = [
      line({ method: 'b', handled: false }),
      line({ method: 'a', handled: false }),
      line({ handled: false }),
      line({ method: 'a', handled: false }),
      line({ method: 'ok', handled: true }),
    ];
    const view = sessionReport({ ...base, lines, pid: undefined, connected: false });
    assert.deepEqual(view.suspects, [
      { method: 'a', count: 2 },
      { method: 'b', count: 1 },
      { method: 'unnamed', count: 1 },
    ]);
    assert.match(view.body, /^It is waiting\.\n\nNot acted on: a x2, b x1, unnamed x1\. Those are lines/);
    assert.match(view.body, /The program is NOT running any more\. Everything below is what it left behind\./);
  });
  test('a running program, its pid and the default environment sentence', () => {
    const view = sessionReport({
      ...base,
      envOmitted: '',
      commandLineNote: '',
      lines: [line({})],
      lastEventAgoMs: 500,
      lastEvent: '',
    });
    assert.match(view.body, /No turn is open\. The last line was unnamed, 500ms ago\./);
    assert.match(view.body, /The program is still running as pid 42\./);
    assert.match(view.body, /The desktop side did not say what it withheld/);
    assert.match(view.body, /Pasting this will not reproduce the seat/);
  });
});

describe('folding runs', () => {
  test('forty thinking deltas with summaries fold into one retold row x40', () => {
    const words = Array.from({ length: 40 }, (_, i) => `w${i} `);
    const lines = words.map((w, i) =>
      line({ atMs: 10000 + i * 100, method: 'thinking/delta', text: JSON.stringify({ delta: w }), human: w }),
    );
    const view = sessionReport({ ...base, provider: 'cursor', lines });
    assert.equal(view.totalRows, 1);
    assert.equal(view.retoldRows, 1);
    assert.match(view.pre, /thinking\/delta x40 over 3s\n {6}w0 w1 w2/);
    assert.match(view.pre, /all 40 recorded lines in 1 runs, oldest first/);
    assert.match(view.pre, /A row in plain words is the program's own account/);
    assert.match(view.rawPre, /all 40 recorded lines, oldest first/);
    assert.deepEqual(
      sessionView(view, 'digest').actions.map((a) => a.id),
      ['copy', 'raw'],
    );
    assert.deepEqual(
      sessionView(view, 'raw').actions.map((a) => a.id),
      ['copy', 'digest'],
    );
    assert.equal(sessionView(view, 'raw').pre, view.rawPre);
  });
  test('three JSON lines keep the closing brace after <> and hang 123', () => {
    const lines = [1, 2, 3].map((n) => line({ method: 'm', text: JSON.stringify({ n }) }));
    assert.deepEqual(runDifference(lines.map((l) => l.text)), { shared: '{"n":<>}', differing: '123' });
    assert.match(sessionReport({ ...base, lines }).pre, / m x3\n {6}\{"n":<>\}\n {8}123/);
  });
  test('runs split on method, stream and the not-acted-on mark', () => {
    const lines = [
      line({ method: 'a' }),
      line({ method: 'a' }),
      line({ method: 'a', stream: 'stderr' }),
      line({ method: 'a', handled: false }),
      line({ method: 'b' }),
    ];
    assert.deepEqual(
      collapseRuns(lines).map((r) => r.lines.length),
      [2, 1, 1, 1],
    );
  });
  test('differences and retellings', () => {
    assert.deepEqual(runDifference(['same', 'same']), { shared: 'same', differing: '' });
    assert.deepEqual(runDifference(['abc x', 'abc y']), { shared: 'abc <>', differing: 'xy' });
    assert.equal(runHuman(['thought "a"', 'thought "b"']), 'thought "a""b"');
    assert.equal(runHuman(['one', 'one']), 'one');
    assert.equal(runHuman(['ab', 'ac']), 'abac');
  });
  test('a shared part longer than a line is cut with dots and the end keeps its last 40', () => {
    const head = 'h'.repeat(300);
    const end = ',' + 'e'.repeat(60);
    const { shared } = runDifference([`${head}1${end}`, `${head}2${end}`]);
    assert.ok(shared.length <= 200 + 3, shared.length);
    assert.match(shared, /^h+\.\.\.<>\.\.\.e{40}$/);
  });
});

describe('the text budget', () => {
  test('400 lines of 4 KB keep the newest rows under the budget, in order, and say how many', () => {
    const lines = Array.from({ length: 400 }, (_, i) =>
      line({ atMs: 1000 + i, method: `m${i % 2}`, text: `${i} `.padEnd(4096, 'z'), clipped: i === 399 }),
    );
    const view = sessionReport({ ...base, lines });
    for (const pre of [view.pre, view.rawPre]) assert.ok(pre.length <= SESSION_PRE_BUDGET, pre.length);
    assert.match(
      view.rawPre,
      new RegExp(`the last ${view.rawPre.split('\n      ').length - 1} of 400 recorded lines, oldest first`),
    );
    assert.match(view.pre, /the last \d+ of 400 runs, \d+ of 400 recorded lines, oldest first/);
    assert.match(view.rawPre, /\[cut short by the recorder\]\n {6}399 z+\.\.\.$/);
    assert.ok(view.shownRows < 400 && view.shownLines === view.shownRows);
  });
});
