// The page-wide playback speed: one of seven stops, kept in page storage.
import { pageValue } from '../settings/page-value.js';

export const SPEED_KEY = 'vantrel_media_speed_v1';
export const SPEEDS = Object.freeze([0.5, 0.75, 1, 1.25, 1.5, 1.75, 2]);
const ONE = SPEEDS.indexOf(1);

export function cleanSpeed(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 1;
  let best = SPEEDS[0];
  // Ties keep the slower stop: only a strictly nearer stop replaces it.
  for (const s of SPEEDS) if (Math.abs(s - value) < Math.abs(best - value)) best = s;
  return best;
}

export function speedLabel(value) {
  const v = cleanSpeed(value);
  const text = Number.isInteger(v) ? String(v) : String(v).replace(/^0\./, '.');
  return `${text}×`;
}

// Along the rail: the stop for 1 holds a wider band, so a sloppy drag back lands on normal.
export function speedAtFraction(fraction) {
  const f = Math.min(1, Math.max(0, Number(fraction) || 0));
  const steps = SPEEDS.length - 1;
  if (Math.abs(f * steps - ONE) <= 0.75) return 1;
  return SPEEDS[Math.round(f * steps)];
}

export function fractionOfSpeed(value) {
  return SPEEDS.indexOf(cleanSpeed(value)) / (SPEEDS.length - 1);
}

const value = pageValue(SPEED_KEY, { clean: cleanSpeed, same: (a, b) => a === b, keep: true });
export const readSpeed = value.read;
export const setSpeed = (speed) => value.write(speed).value;
export const onSpeed = value.on;
export const useSpeedStorage = value.useStorage;

export function applySpeed(media, speed = readSpeed()) {
  if (!media) return;
  media.playbackRate = cleanSpeed(speed);
  media.preservesPitch = true;
}
