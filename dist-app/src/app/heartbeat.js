// The page's heartbeat: a small beat to the native side every two seconds, so a frozen page
// leaves a trace in the shell log even though it can report nothing itself.
import { report } from './crash-report.js';

const BEAT_MS = 2000;

// Starts the beats: one now, one every 2 s, one at every visibility change, and a last one
// ("leaving") when the page goes away. Answers the function that stops them.
export function startHeartbeat() {
  const doc = globalThis.document;
  const win = globalThis;
  let seq = 0;
  let stopped = false;

  const beat = (state) => {
    if (stopped) return;
    seq += 1;
    const word = state || (doc && doc.hidden ? 'hidden' : 'visible');
    report('beat', `seq=${seq} state=${word}`);
  };
  const onVisibility = () => beat();
  const onPageHide = () => {
    beat('leaving');
    stop();
  };
  function stop() {
    if (stopped) return;
    stopped = true;
    clearInterval(timer);
    if (doc) doc.removeEventListener('visibilitychange', onVisibility);
    win.removeEventListener('pagehide', onPageHide);
  }

  const timer = setInterval(() => beat(), BEAT_MS);
  if (doc) doc.addEventListener('visibilitychange', onVisibility);
  win.addEventListener('pagehide', onPageHide);
  beat();
  return stop;
}
