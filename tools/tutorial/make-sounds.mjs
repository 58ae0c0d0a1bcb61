// Makes the tour sounds under dist-app/sound/: short chimes synthesized here (sums of decaying
// sine partials), written as WAV and encoded to MP3 with GStreamer's LAME encoder.
//   node tools/tutorial/make-sounds.mjs
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const OUT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../dist-app/sound');
const RATE = 44100;

// Each note: start (s), frequency (Hz), length (s), loudness. Partials 1, 2 and 3 give a soft bell.
const SOUNDS = {
  'intro-step.mp3': [
    [0, 880, 0.35, 0.5],
    [0.07, 1318.5, 0.4, 0.35],
  ],
  'tour-step.mp3': [[0, 659.3, 0.3, 0.5]],
  'tour-chapter.mp3': [
    [0, 523.3, 0.5, 0.45],
    [0.12, 659.3, 0.5, 0.4],
    [0.24, 784, 0.6, 0.4],
  ],
  'tour-done.mp3': [
    [0, 784, 0.5, 0.4],
    [0.1, 987.8, 0.5, 0.4],
    [0.2, 1174.7, 0.9, 0.45],
  ],
};

function render(notes) {
  const seconds = Math.max(...notes.map(([at, , len]) => at + len)) + 0.05;
  const samples = new Float64Array(Math.ceil(seconds * RATE));
  for (const [at, freq, len, gain] of notes) {
    const from = Math.floor(at * RATE);
    const count = Math.floor(len * RATE);
    for (let i = 0; i < count && from + i < samples.length; i++) {
      const t = i / RATE;
      const attack = Math.min(1, t / 0.006);
      const decay = Math.exp(-t * (5 / len));
      let v = 0;
      for (const [k, w] of [
        [1, 1],
        [2, 0.35],
        [3, 0.12],
      ])
        v += w * Math.sin(2 * Math.PI * freq * k * t);
      samples[from + i] += (gain / 1.47) * attack * decay * v;
    }
  }
  return samples;
}

function wav(samples) {
  const data = Buffer.alloc(samples.length * 2);
  samples.forEach((s, i) => data.writeInt16LE(Math.round(Math.max(-1, Math.min(1, s)) * 32767), i * 2));
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(RATE, 24);
  head.writeUInt32LE(RATE * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-sounds-'));
fs.mkdirSync(OUT, { recursive: true });
for (const [name, notes] of Object.entries(SOUNDS)) {
  const source = path.join(scratch, `${name}.wav`);
  fs.writeFileSync(source, wav(render(notes)));
  execFileSync('gst-launch-1.0', [
    '-q',
    'filesrc',
    `location=${source}`,
    '!',
    'wavparse',
    '!',
    'audioconvert',
    '!',
    'lamemp3enc',
    'target=bitrate',
    'bitrate=96',
    '!',
    'filesink',
    `location=${path.join(OUT, name)}`,
  ]);
  console.log(`${name}: ${fs.statSync(path.join(OUT, name)).size} bytes`);
}
fs.rmSync(scratch, { recursive: true, force: true });
