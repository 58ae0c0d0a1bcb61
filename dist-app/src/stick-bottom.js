// A scroll box that follows its newest content while the reader is at the bottom, and stays put
// once they scroll up to read; scrolls it makes itself are not taken as the reader's.
export const STICK_SLACK_PX = 40;

export function createStickBottom(element, { slack = STICK_SLACK_PX, onChange = () => {} } = {}) {
  let stuck = true;
  let own = 0;
  const atBottom = () => element.scrollHeight - element.scrollTop - element.clientHeight <= slack;
  const set = (next) => {
    if (next === stuck) return;
    stuck = next;
    onChange(stuck);
  };
  const scrollTo = (top) => {
    own += 1;
    element.scrollTop = top;
  };
  const onScroll = () => {
    if (own > 0) {
      own -= 1;
      return;
    }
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
