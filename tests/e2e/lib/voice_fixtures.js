// What the voice tests stand on, made in a scratch folder: ALSA's file device as the default
// microphone (six seconds of a 48 kHz stereo tone, read at the pace it was spoken) and speaker
// (written to nothing); the English dictation model as four small files the test catalogue names;
// and a small voice package installed as a download leaves it, with the package data naming it.
// The app's scripted recogniser and synthesiser (VANTREL_TEST_SPEECH=fake) never read the files.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { ROOT } from './common.js';

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
const VANTREL_DIR = 'com.orlemokestu.vantrel';

export function alsaFileDevices(dir) {
  const frames = 48000 * 6;
  const raw = Buffer.alloc(frames * 8);
  for (let i = 0; i < frames; i++) {
    raw.writeFloatLE(0.3 * Math.sin(0.05 * i), i * 8);
    raw.writeFloatLE(0.3 * Math.sin(0.05 * i), i * 8 + 4);
  }
  fs.writeFileSync(path.join(dir, 'tone.raw'), raw);
  const conf = path.join(dir, 'asound.conf');
  fs.writeFileSync(
    conf,
    `pcm.!default {
  type plug
  slave { pcm { type file slave.pcm { type null } file "/dev/null" infile "${dir}/tone.raw" format "raw" } format FLOAT_LE rate 48000 channels 2 }
}
`,
  );
  return conf;
}

const ENGLISH = { id: 'sherpa-zipformer-en-streaming-2023-06-21', folder: 'streaming-zipformer-en-2023-06-21' };
const MODEL_FILES = [
  ['encoder-test.onnx', 96000],
  ['decoder-test.onnx', 48000],
  ['joiner-test.onnx', 24000],
  ['tokens.txt', 300],
];
const PACKAGE_PATHS = [
  'model.onnx',
  'voices.bin',
  'tokens.txt',
  'LICENSE',
  'README.md',
  'lexicon-us-en.txt',
  'lexicon-zh.txt',
  'espeak-ng-data/phondata',
  'espeak-ng-data/phonindex',
  'espeak-ng-data/phontab',
  'espeak-ng-data/lang/roa/it',
  'dict/jieba.dict.utf8',
];
const PACKAGE_URL = 'https://127.0.0.1:9/ok/kokoro-multi-lang-v1_0.tar.bz2';

// The notice file the app expects beside an installed package, from its own published names.
function packageNotice(archiveSha256) {
  const header = fs.readFileSync(path.join(ROOT, 'src/voice/voice_published.h'), 'utf8');
  const named = (name) => new RegExp(`${name} = "([^"]*)"`).exec(header)[1];
  return [
    'Vantrel Kokoro voice package (installed only on explicit request)',
    '',
    'Model package: kokoro-multi-lang-v1_0',
    `Publisher/download: ${named('kPublishedPublisher')} tts-models release`,
    `Exact archive: ${PACKAGE_URL}`,
    `Archive SHA-256: ${archiveSha256}`,
    `Upstream model: ${named('kPublishedUpstreamModel')}`,
    '',
    'The downloaded package carries an Apache-2.0 LICENSE. It also carries',
    'eSpeak NG phonemizer data (eSpeak NG is GPL-3.0-or-later and some bundled',
    'data/files have additional upstream licenses) plus Chinese text-processing',
    'dictionary and lexicon data assembled by the sherpa project. The upstream',
    'notices and sources remain authoritative:',
    named('kPublishedEspeakSource'),
    named('kPublishedSpeechLibrarySource'),
    '',
    'Vantrel does not redistribute the model archive in its installer. Download',
    'never enables reply audio or selects a voice automatically.',
    '',
    'The tiny audition clips embedded in Vantrel were generated locally from these',
    'exact verified model files at packaging time, one per selectable speaker.',
    '',
  ].join('\n');
}

// Writes the test data file (VANTREL_TEST_VOICE_DATA) and answers it with `install(localAppData)`,
// which lays the model and the package where the app looks for them.
export function voiceFixtures(dir) {
  const model = MODEL_FILES.map(([name, size], k) => [name, crypto.randomBytes(size + k)]);
  const pkg = PACKAGE_PATHS.map((p, k) => [p, crypto.randomBytes(1000 + 37 * k)]).sort(([a], [b]) =>
    a.toLowerCase() < b.toLowerCase() ? -1 : 1,
  );
  const archiveSha256 = sha256(Buffer.from('the archive this package came from'));
  const archiveBytes = 123456;
  const manifest = JSON.stringify({
    schemaVersion: 1,
    packageId: 'kokoro.multi.v1_0',
    sourceUrl: PACKAGE_URL,
    archiveBytes,
    archiveSha256,
    expandedBytes: pkg.reduce((n, [, b]) => n + b.length, 0),
    fileCount: pkg.length,
    files: pkg.map(([relativePath, b]) => ({ relativePath, bytes: b.length, sha256: sha256(b) })),
  });
  const data = path.join(dir, 'voice-data.json');
  fs.writeFileSync(
    data,
    JSON.stringify({
      languages: [
        {
          id: ENGLISH.id,
          addressPrefix: 'https://127.0.0.1:9/ok/',
          files: model.map(([name, b]) => ({ name, size: b.length, sha256: sha256(b) })),
        },
      ],
      voicePackage: {
        address: PACKAGE_URL,
        bytes: archiveBytes,
        sha256: archiveSha256,
        expandedBytes: pkg.reduce((n, [, b]) => n + b.length, 0),
        fileCount: pkg.length,
      },
    }),
  );
  const receipt = JSON.stringify({
    schemaVersion: 2,
    packageId: 'kokoro.multi.v1_0',
    archiveBytes,
    archiveSha256,
    fileManifestSha256: sha256(Buffer.from(manifest)),
    installedAtMs: 1700000000000,
    source: 'download',
  });
  const write = (file, bytes) => {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, bytes);
  };
  return {
    data,
    install(localAppData) {
      const models = path.join(localAppData, VANTREL_DIR, 'models');
      for (const [name, b] of model) write(path.join(models, ENGLISH.folder, name), b);
      const voices = path.join(models, 'voices', 'kokoro-multi-lang-v1_0-v1');
      for (const [p, b] of pkg) write(path.join(voices, p), b);
      write(path.join(voices, 'THIRD-PARTY-NOTICES.txt'), packageNotice(archiveSha256));
      // The install keeps the manifest it derived from the archive beside its receipt.
      write(path.join(voices, 'FILE-MANIFEST.json'), manifest);
      write(path.join(voices, 'INSTALL-RECEIPT.json'), receipt);
    },
  };
}
