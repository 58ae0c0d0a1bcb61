// The page-wide playback volume: a level 0..100 and a mute flag, kept in page storage.
import { pageValue } from '../settings/page-value.js';

export const VOLUME_KEY = 'vantrel_media_volume_v1';
export const VOLUME_DEFAULT = Object.freeze({ level: 85, muted: false });

export function cleanVolume(value) {
  const v = value && typeof value === 'object' ? value : {};
  const level =
    typeof v.level === 'number' && Number.isFinite(v.level)
      ? Math.min(100, Math.max(0, Math.round(v.level)))
      : VOLUME_DEFAULT.level;
  return { level, muted: v.muted === true };
}

const value = pageValue(VOLUME_KEY, {
  clean: cleanVolume,
  same: (a, b) => a.level === b.level && a.muted === b.muted,
  keep: true,
});
export const readVolume = value.read;
export const onVolume = value.on;
export const useVolumeStorage = value.useStorage;

// Setting a level also unmutes, unless the call says otherwise.
export function setVolume(next = {}) {
  const now = readVolume();
  const level = typeof next.level === 'number' ? next.level : now.level;
  const muted = typeof next.muted === 'boolean' ? next.muted : typeof next.level === 'number' ? false : now.muted;
  return value.write({ level, muted }).value;
}

export function applyVolume(media, volume = readVolume()) {
  if (!media) return;
  const v = cleanVolume(volume);
  media.volume = v.level / 100;
  media.muted = v.muted;
}
