// The model's clock and random source, which come from outside so tests can put in their own.

// The clock and the random source come from outside; tests put in their own.
const environment = {
  now: () => Date.now(),
  random: globalThis.crypto,
};

// Replaces the clock (`now`, milliseconds since 1970) and/or the random
// source (`random`, anything with getRandomValues). Answers a function that
// puts the previous ones back.
export function useEnvironment({ now, random } = {}) {
  const previous = { ...environment };
  if (typeof now === 'function') environment.now = now;
  if (random) environment.random = random;
  return () => Object.assign(environment, previous);
}

// The ISO text of a clock reading; a reading that is no usable time reads as 0.
export function isoAt(ms) {
  const date = new Date(typeof ms === 'number' && Number.isFinite(ms) ? ms : 0);
  return Number.isNaN(date.getTime()) ? new Date(0).toISOString() : date.toISOString();
}

export function nowIso() {
  return isoAt(environment.now());
}

// The random source new boards draw their identity from.
export function randomSource() {
  return environment.random;
}
