// The dialog service's rules without a browser: request cleaning and caps, and the path rule.
// Opening, keys, focus and the results run in Chromium (tests/e2e/frame_services.test.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  cleanDialogRequest,
  validatePath,
  preText,
  DIALOG_KINDS,
  DIALOG_OWNER,
} from '../../dist-app/src/menu/menu-dialog.js';

const NOT_FULL = 'Use an https:// address, or a complete file path starting with a drive letter or a slash.';

test('the path rule: web links normalised, full paths as typed, everything else refused', () => {
  const cases = [
    ['', false, 'Enter a web link or a full file path.'],
    ['   \t', false, 'Enter a web link or a full file path.'],
    ['HTTPS://Example.COM/a b', true, 'https://example.com/a%20b'],
    ['http://example.com', true, 'http://example.com/'],
    ['https://', false, 'That web address is not valid.'],
    ['http://exa mple.com', false, 'That web address is not valid.'],
    ['C:/Users/ana/plan.txt', true, 'C:/Users/ana/plan.txt'],
    ['  d:\\work\\notes  ', true, 'd:\\work\\notes'],
    ['\\\\server\\share\\file.pdf', true, '\\\\server\\share\\file.pdf'],
    ['/home/ana/plan.md', true, '/home/ana/plan.md'],
    ['//srv/x', false, NOT_FULL],
    ['notes/plan.txt', false, NOT_FULL],
    ['C:relative', false, NOT_FULL],
    ['\\\\server', false, NOT_FULL],
    ['ftp://example.com', false, NOT_FULL],
    [null, false, 'Enter a web link or a full file path.'],
  ];
  for (const [text, ok, want] of cases) {
    const got = validatePath(text);
    assert.deepEqual(got, ok ? { ok, value: want } : { ok, reason: want }, JSON.stringify(text));
  }
});

test('kinds and their default buttons; an unknown kind is a message', () => {
  assert.equal(DIALOG_OWNER, 'dialog');
  assert.deepEqual(Object.entries(DIALOG_KINDS), [
    ['message', 'OK'],
    ['confirm', 'Continue'],
    ['destructive', 'Delete'],
    ['text', 'Save'],
    ['path', 'Add'],
    ['choice', 'Choose'],
    ['form', 'Save'],
    ['progress', 'Working'],
  ]);
  const plain = cleanDialogRequest({ kind: 'shout' });
  assert.deepEqual(
    [plain.kind, plain.title, plain.body, plain.pre, plain.okLabel, plain.cancelLabel, plain.cancelable, plain.danger],
    ['message', 'Vantrel', '', null, 'OK', 'Cancel', true, false],
  );
  assert.equal(cleanDialogRequest(null).kind, 'message');
  const progress = cleanDialogRequest({ kind: 'progress', cancelable: true });
  assert.deepEqual([progress.okLabel, progress.cancelable], ['Working', false]);
  const destructive = cleanDialogRequest({ kind: 'destructive', danger: false });
  assert.equal(destructive.danger, true);
  assert.equal(cleanDialogRequest({ kind: 'confirm', danger: 'yes' }).danger, false, 'danger only when exactly true');
  assert.equal(cleanDialogRequest({ kind: 'confirm', danger: true }).danger, true);
  assert.equal(cleanDialogRequest({ cancelable: 0 }).cancelable, true, 'not cancelable only when given false');
  assert.equal(cleanDialogRequest({ cancelable: false }).cancelable, false);
});

test('cleaning: controls removed, runs of blank lines shortened, every text cut to its cap', () => {
  const req = cleanDialogRequest({
    title: 'Save\u0007 the\nboard?' + 'x'.repeat(300),
    body: 'one\r\n\n\n\n\n\ntwo\u0000\tthree\rfour',
    okLabel: `Go${'!'.repeat(100)}`,
    cancelLabel: '\u001b',
    placeholder: 'p'.repeat(500),
  });
  assert.equal(req.title.length, 200);
  assert.ok(req.title.startsWith('Save theboard?'));
  assert.equal(req.body, 'one\n\ntwothree\nfour', 'five blank lines become one');
  assert.equal(req.okLabel.length, 60);
  assert.equal(req.cancelLabel, 'Cancel', 'a label cleaned to nothing takes the default');
  assert.equal(req.placeholder.length, 200);
  assert.equal(cleanDialogRequest({ body: 'b'.repeat(5000) }).body.length, 4000);
  assert.equal(cleanDialogRequest({ title: '' }).title, 'Vantrel');
  // A cut never leaves half of a surrogate pair.
  assert.equal(cleanDialogRequest({ okLabel: `${'a'.repeat(59)}😀` }).okLabel, 'a'.repeat(59));
});

test('preformatted text keeps line breaks and tabs, turns carriage returns into breaks', () => {
  assert.equal(preText('a\r\nb\rc\td\u0000e\u009bf'), 'a\nb\nc\tdef');
  assert.equal(preText('x'.repeat(30000)).length, 20000);
  assert.equal(preText('abcdef', 3), 'abc');
  assert.equal(cleanDialogRequest({ pre: 'log\r\nline' }).pre, 'log\nline');
});

test('choices and fields: at most 100 and 24, with values, labels and names filled in', () => {
  const choices = cleanDialogRequest({
    choices: [
      'plain',
      { value: 'v', label: 'Labelled' },
      { value: 7 },
      { label: 'No value' },
      null,
      ...Array(200).fill('x'),
    ],
  }).choices;
  assert.equal(choices.length, 100);
  assert.deepEqual(choices.slice(0, 5), [
    { value: 'plain', label: 'plain' },
    { value: 'v', label: 'Labelled' },
    { value: 7, label: '7' },
    { value: 3, label: 'No value' },
    { value: 4, label: '' },
  ]);
  assert.equal(cleanDialogRequest({ choices: [{ value: 1, label: 'l'.repeat(300) }] }).choices[0].label.length, 200);

  const fields = cleanDialogRequest({
    fields: [
      { label: 'Name', name: 'name', value: 'Ada' },
      {},
      { type: 'color', pickerLabel: 'Card colour', validate: () => ({ ok: true }) },
      { multiline: true, label: 'n'.repeat(200) },
      ...Array(30).fill({}),
    ],
  }).fields;
  assert.equal(fields.length, 24);
  assert.deepEqual(
    fields.slice(0, 3).map((f) => [f.label, f.name, f.value, f.type, f.placeholder, f.pickerLabel]),
    [
      ['Name', 'name', 'Ada', 'text', '', 'Colour picker'],
      ['Field 2', '1', '', 'text', '', 'Colour picker'],
      ['Field 3', '2', '', 'color', '#rrggbb', 'Card colour'],
    ],
  );
  assert.equal(fields[3].label.length, 120);
  assert.equal(fields[3].multiline, true);
});
