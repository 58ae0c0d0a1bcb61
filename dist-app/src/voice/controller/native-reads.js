// What the voice controller reads from the native side: the packages, the dictation languages
// and the microphones and speakers, with a watch that reads again while something installs.

import { formatPackageSize, native, readLanguageCatalog, readPackageStatus, sentenceOf } from '../seam.js';
import { PACKAGES, paint, setPrefs } from './state.js';

const WATCH_MS = 1500;

export async function readDevices(v, kind) {
  const into = kind === 'inputs' ? 'devices' : 'outputs';
  if (!v.native_) return;
  try {
    const list = await (kind === 'inputs' ? native.inputDevices() : native.outputDevices());
    v[into] = {
      ...v[into],
      available: true,
      read: true,
      devices: (Array.isArray(list?.devices) ? list.devices : []).filter((d) => typeof d?.name === 'string'),
      defaultName: typeof list?.defaultName === 'string' ? list.defaultName : '',
      reason: '',
      ...(into === 'outputs' ? { selectedName: typeof list?.selectedName === 'string' ? list.selectedName : '' } : {}),
    };
  } catch (err) {
    const reason =
      into === 'outputs' && typeof err?.message !== 'string' ? 'The speakers could not be listed.' : sentenceOf(err);
    v[into] = { ...v[into], read: true, devices: [], reason };
  }
  paint(v);
}

export async function readPackages(v) {
  const rows = await Promise.all(PACKAGES.map((p) => readPackageStatus(p)));
  v.packages = rows.map((r, i) => ({ ...r, label: PACKAGES[i].label, size: formatPackageSize(PACKAGES[i].bytes) }));
  paint(v);
  watchProgress(v);
}

export async function readLanguages(v) {
  const cat = await readLanguageCatalog();
  const rows = cat.languages;
  if (cat.available) {
    const want = v.prefs.language;
    const match = rows.find((r) => r.id === want || r.tag === want);
    if (!match && rows.length) setPrefs(v, { language: 'en' });
    cat.active = match?.id ?? cat.active ?? v.prefs.language;
  }
  v.languages = { ...cat, read: true };
  paint(v);
  watchProgress(v);
}

export function readNative(v) {
  paint(v);
  return Promise.all([readPackages(v), readLanguages(v), readDevices(v, 'inputs'), readDevices(v, 'outputs')]);
}

function installing(v) {
  return (
    v.packages.some((p) => p.state === 'installing') || v.languages.languages.some((r) => r.state === 'installing')
  );
}

function watchProgress(v) {
  if (v.watch !== null || !installing(v)) return;
  v.watch = v.timers.setTimeout(async () => {
    v.watch = null;
    await Promise.all([readPackages(v), readLanguages(v)]);
  }, WATCH_MS);
}
