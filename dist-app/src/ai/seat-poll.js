// The one status poll a seat keeps: one interval timer at a time; asking for the period already
// running does nothing, another period replaces the timer, and a destroyed poll never starts.
export function createSeatPoll({ timers, tick }) {
  let handle = null;
  let period = 0;
  let dead = false;

  function stop() {
    if (handle !== null) timers.cancel(handle);
    handle = null;
    period = 0;
  }

  return {
    every(ms) {
      if (dead || ms === period) return;
      if (handle !== null) timers.cancel(handle);
      period = ms;
      handle = timers.every(tick, ms);
    },
    stop,
    destroy() {
      dead = true;
      stop();
    },
    get period() {
      return period;
    },
  };
}
