import { describe as group, test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { attachCrashReport, describe, report, shellLogPath } from '../../dist-app/src/app/crash-report.js';
import { fakeBridge, fakePage, pageEvent } from './lib/fake_page.js';

let page;
afterEach(() => page && page.restore());

const flush = () => new Promise((r) => setImmediate(r));
const isWellFormed = (s) => !/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/.test(s);

group('report', () => {
  test('sends kind and detail as text, "problem" for no kind, details cut to 400 code units', () => {
    const { bridge, calls } = fakeBridge();
    page = fakePage({ bridge });
    const long = 'x'.repeat(1000);
    const cases = [
      [['error', 'TypeError: x'], { kind: 'error', detail: 'TypeError: x' }],
      [[], { kind: 'problem', detail: '' }],
      [['', 'd'], { kind: 'problem', detail: 'd' }],
      [[null, 5], { kind: 'problem', detail: '5' }],
      [[7, { toString: () => 'obj' }], { kind: '7', detail: 'obj' }],
      [['k', long], { kind: 'k', detail: 'x'.repeat(400) }],
      [['k', 'y'.repeat(400)], { kind: 'k', detail: 'y'.repeat(400) }],
    ];
    for (const [args] of cases) report(...args);
    assert.deepEqual(
      calls.map((c) => c.name),
      cases.map(() => 'log_page_problem'),
    );
    assert.deepEqual(
      calls.map((c) => c.args),
      cases.map(([, want]) => want),
    );
  });

  test('never splits a surrogate pair, so the report stays readable text', () => {
    const { bridge, calls } = fakeBridge();
    page = fakePage({ bridge });
    report('error', 'a'.repeat(399) + '\u{1F600}tail'); // the pair straddles the cut
    report('error', 'lone \ud800 surrogate');
    assert.equal(calls[0].args.detail, 'a'.repeat(399));
    assert.ok(isWellFormed(calls[1].args.detail));
    assert.equal(calls[1].args.detail.length, 'lone \ud800 surrogate'.length);
  });

  test('does nothing without a bridge and swallows every failure of the call', async () => {
    page = fakePage({});
    assert.equal(report('error', 'x'), undefined);

    const unhandled = [];
    const onUnhandled = (e) => unhandled.push(e);
    process.on('unhandledRejection', onUnhandled);
    try {
      for (const answer of [
        () => Promise.reject('refused'),
        () => {
          throw new Error('the bridge broke');
        },
        () => new Promise(() => {}), // never answers: report does not wait
        () => undefined,
      ]) {
        page.restore();
        page = fakePage({ bridge: fakeBridge(answer).bridge });
        assert.equal(report('error', 'x'), undefined);
      }
      report('error', {
        toString: () => {
          throw new Error('no text');
        },
      });
      await flush();
      await flush();
      assert.deepEqual(unhandled, []);
    } finally {
      process.off('unhandledRejection', onUnhandled);
    }
  });
});

group('describe', () => {
  test('a failure in words', () => {
    const withStack = { stack: ' Error: boom\n    at a (x.js:1:1)\n  at b\nat c\nat d\nat e\nat f\nat g' };
    const hostile = new Proxy(
      {},
      {
        get() {
          throw new Error('trap');
        },
      },
    );
    const cases = [
      [undefined, 'Error: boom | at a (x.js:1:1) | at b | at c | at d | at e', withStack],
      ['fallback', 'fallback', null],
      ['fallback', 'fallback', undefined],
      ['fallback', 'thrown text', 'thrown text'],
      ['fallback', 'TypeError: bad', { name: 'TypeError', message: 'bad' }],
      ['fallback', 'Error: only a message', { message: 'only a message' }],
      ['fallback', 'Error: 42', 42],
      ['fallback', 'Error: [object Object]', {}],
      ['fallback', 'fallback', hostile],
      ['fallback', 'e'.repeat(400), 'e'.repeat(900)],
    ];
    for (const [fallback, want, value] of cases) assert.equal(describe(value, fallback), want);
    const real = new RangeError('deep');
    assert.match(describe(real, 'f'), /^RangeError: deep \| at /);
  });
});

group('attachCrashReport', () => {
  test('reports uncaught errors with their place and unhandled rejections, until removed', () => {
    const { bridge, calls } = fakeBridge();
    page = fakePage({ bridge });
    const remove = attachCrashReport();
    const err = { name: 'TypeError', message: 'x is not a function' };
    dispatchEvent(
      pageEvent('error', { error: err, message: 'Uncaught TypeError', filename: 'app://s/main.js', lineno: 12 }),
    );
    dispatchEvent(pageEvent('error', { error: err, message: 'm', filename: 'a.js' }));
    dispatchEvent(pageEvent('error', { error: null, message: 'Script error.' }));
    dispatchEvent(pageEvent('error', {}));
    dispatchEvent(pageEvent('unhandledrejection', { reason: 'no disk' }));
    dispatchEvent(pageEvent('unhandledrejection', { reason: undefined }));
    dispatchEvent(pageEvent('error', { error: 'e'.repeat(398), filename: 'f.js', lineno: 3 }));
    remove();
    dispatchEvent(pageEvent('error', { error: err }));
    dispatchEvent(pageEvent('unhandledrejection', { reason: 'late' }));
    assert.deepEqual(
      calls.map((c) => [c.args.kind, c.args.detail]),
      [
        ['error', 'TypeError: x is not a function (app://s/main.js:12)'],
        ['error', 'TypeError: x is not a function (a.js:0)'],
        ['error', 'Script error.'],
        ['error', 'an uncaught error'],
        ['rejection', 'no disk'],
        ['rejection', 'a promise rejected with no reason'],
        ['error', 'e'.repeat(398) + ' ('], // cut again to 400: the place is lost
      ],
    );
  });
});

group('shellLogPath', () => {
  test('the path as text, or "" when it cannot be had', async () => {
    const cases = [
      [
        () => Promise.resolve('/home/u/.local/share/com.orlemokestu.vantrel/shell.log'),
        '/home/u/.local/share/com.orlemokestu.vantrel/shell.log',
      ],
      [() => Promise.resolve(''), ''],
      [() => Promise.resolve(null), ''],
      [() => Promise.reject('Vantrel cannot keep its runtime home under relative: it is not an absolute path.'), ''],
      [
        () => {
          throw new Error('broken');
        },
        '',
      ],
    ];
    for (const [answer, want] of cases) {
      if (page) page.restore();
      const { bridge, calls } = fakeBridge(answer);
      page = fakePage({ bridge });
      assert.equal(await shellLogPath(), want);
      assert.deepEqual(
        calls.map((c) => c.name),
        ['shell_log_path'],
      );
    }
    page.restore();
    page = fakePage({});
    assert.equal(await shellLogPath(), '');
  });
});
