// A scroll box that follows its newest content while the reader is at the bottom, and stays put
// once they scroll up to read; scrolls it makes itself are not taken as the reader's. Its own
// scrolls are known by where they left the box, not counted: the browser sends one scroll event
// for any number of moves in a frame, so a count would take the reader's next scroll for its own.
export const STICK_SLACK_PX = 40;

export function createStickBottom(element, { slack = STICK_SLACK_PX, onChange = () => {} } = {}) {
  let stuck = true;
  let ownTop = null; // where the box's own last scroll left it
  const atBottom = () => element.scrollHeight - element.scrollTop - element.clientHeight <= slack;
  const set = (next) => {
    if (next === stuck) return;
    stuck = next;
    onChange(stuck);
  };
  const scrollTo = (top) => {
    element.scrollTop = top;
    ownTop = element.scrollTop;
  };
  const onScroll = () => {
    if (ownTop !== null && Math.abs(element.scrollTop - ownTop) < 1) return;
    ownTop = null;
    set(atBottom());
  };
  element.addEventListener('scroll', onScroll, { passive: true });
  return {
    get stuck() {
      return stuck;
    },
    settle() {
      if (stuck) scrollTo(element.scrollHeight);
    },
    show(child) {
      const box = element.getBoundingClientRect();
      const r = child.getBoundingClientRect();
      if (r.height > box.height) scrollTo(element.scrollTop + (r.top - box.top));
      else if (r.bottom > box.bottom) scrollTo(element.scrollTop + (r.bottom - box.bottom));
    },
    toBottom() {
      set(true);
      scrollTo(element.scrollHeight);
    },
    destroy() {
      element.removeEventListener('scroll', onScroll);
    },
  };
}
