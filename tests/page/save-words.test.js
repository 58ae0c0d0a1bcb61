import { test } from 'node:test';
import assert from 'node:assert/strict';
import { saveFailureWords, saveFailureNotice } from '../../dist-app/src/storage/save-words.js';

const DISK =
  'Your latest changes were not saved because the projects folder refused the write; make the folder writable again, then press Ctrl+S.';
const NATIVE =
  'This board was not written to disk: VanTrel could not create its working copy for /home/u/.local/share/com.orlemokestu.vantrel/b.vantrel.json: Operation not permitted. The previous board is intact.';

test("a failed save is told as one plain sentence; the store's own sentence is kept apart for the log", () => {
  const cases = [
    // [why, sentence, outcome, plain, detail]
    ['a parked native failure', NATIVE, { reason: 'native-write-failed' }, DISK, NATIVE.replace('VanTrel', 'Vantrel')],
    [
      'a refused save carrying the failed write',
      NATIVE,
      { reason: 'write-failed', detail: { reason: 'temp-write-failed' } },
      DISK,
      NATIVE.replace('VanTrel', 'Vantrel'),
    ],
    [
      'a write the bridge could not carry',
      'This board was not written to disk because Vantrel could not reach its own desktop half: gone',
      { reason: 'native-unreachable' },
      'Your latest changes were not saved because Vantrel could not reach its own desktop half; press Ctrl+S to try again, or export a copy from the File menu.',
      'This board was not written to disk because Vantrel could not reach its own desktop half: gone',
    ],
    [
      'a board changed elsewhere, already plain',
      'This board changed outside Vantrel, so your save was refused.',
      { reason: 'disagreement' },
      'This board changed outside Vantrel, so your save was refused.',
      '',
    ],
    ['no outcome at all', 'The disk did not answer within 50 ms.', null, 'The disk did not answer within 50 ms.', ''],
  ];
  for (const [why, sentence, outcome, plain, detail] of cases) {
    assert.deepEqual(saveFailureWords(sentence, outcome), { plain, detail }, why);
    const notice = saveFailureNotice(sentence, outcome);
    assert.equal(notice, plain, `${why}: one sentence, said once`);
    const first = notice;
    assert.doesNotMatch(
      first,
      /\/|Operation not permitted|VanTrel/,
      `${why}: no path, errno text or second spelling in the first line`,
    );
    assert.doesNotMatch(notice, /VanTrel/, `${why}: the product is spelled one way`);
  }
});

test('the board is named as its person knows it, never by its file on disk', () => {
  const notice = saveFailureNotice(NATIVE, { reason: 'native-write-failed' }, ' Plans ');
  assert.equal(
    notice,
    'Your latest changes to "Plans" were not saved because the projects folder refused the write; make the folder writable again, then press Ctrl+S.',
  );
  assert.equal(saveFailureNotice(NATIVE, { reason: 'native-write-failed' }, ''), DISK);
  assert.equal(
    saveFailureNotice(
      'This board changed outside Vantrel, so your save was refused.',
      { reason: 'disagreement' },
      'Plans',
    ),
    'This board changed outside Vantrel, so your save was refused.',
  );
});
