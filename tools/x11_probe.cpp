// Test-only: the few X11 actions desktop tests need that the X utilities lack.
//   x11_probe close WINDOW        asks a window to close, as a window manager's close button does
//   x11_probe click X Y BUTTON    presses and releases a mouse button at a root position (XTest)
//   x11_probe press X Y BUTTON    moves to a root position and holds a mouse button down (XTest)
//   x11_probe move X Y            moves the pointer to a root position (XTest)
//   x11_probe release BUTTON      lets a held mouse button go where the pointer is (XTest)
//   x11_probe drag X Y DX DY MS   presses button 1 at a root position, moves the pointer by
//                                 (DX, DY) and back, in steps 8 ms apart for MS milliseconds,
//                                 and lets go (XTest): one uninterrupted drag
//   x11_probe wheel X Y NOTCHES GAP  turns the wheel NOTCHES notches at a root position, toward
//                                 the user when negative, GAP ms apart (XTest)
//   x11_probe key KEYSYM[+KEYSYM...]  presses the keys in order and releases them in reverse,
//                                 e.g. Return, Escape or Control_L+Shift_L+k (XTest)
//   x11_probe focus WINDOW        gives a window the keyboard focus
//   x11_probe mapped              prints the viewable top-level windows, top first, one id a line
//   x11_probe resize WINDOW W H   resizes a window, as dragging its border does
// WINDOW is a number (decimal or 0x hex). Exit code 0 on success, 2 on a usage error, 1 otherwise.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int close_window(Display* d, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  if (!XSendEvent(d, w, False, NoEventMask, &ev)) return 1;
  XSync(d, False);
  return 0;
}

int click(Display* d, int x, int y, unsigned button) {
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) return 1;
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d, button, True, CurrentTime);
  XTestFakeButtonEvent(d, button, False, 50);
  XSync(d, False);
  return 0;
}

bool has_xtest(Display* d) {
  int event_base, error_base, major, minor;
  return XTestQueryExtension(d, &event_base, &error_base, &major, &minor);
}

int press(Display* d, int x, int y, unsigned button) {
  if (!has_xtest(d)) return 1;
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d, button, True, CurrentTime);
  XSync(d, False);
  return 0;
}

int move(Display* d, int x, int y) {
  if (!has_xtest(d)) return 1;
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XSync(d, False);
  return 0;
}

int release(Display* d, unsigned button) {
  if (!has_xtest(d)) return 1;
  XTestFakeButtonEvent(d, button, False, CurrentTime);
  XSync(d, False);
  return 0;
}

// Out to (dx, dy) and back along a sine, so a long drag stays where it started.
int drag(Display* d, int x, int y, int dx, int dy, int ms) {
  if (!has_xtest(d) || ms <= 0) return 2;
  constexpr int kStepMs = 8;
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XSync(d, False);
  const int steps = ms / kStepMs;
  for (int i = 1; i <= steps; ++i) {
    const double f = std::sin(3.14159265358979 * i / steps);
    XTestFakeMotionEvent(d, -1, x + static_cast<int>(dx * f), y + static_cast<int>(dy * f), CurrentTime);
    XSync(d, False);
    usleep(kStepMs * 1000);
  }
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
  return 0;
}

int wheel(Display* d, int x, int y, int notches, int gap_ms) {
  if (!has_xtest(d) || gap_ms < 0) return 2;
  const unsigned button = notches < 0 ? 5 : 4;  // 4 turns away from the user (zoom in on the board)
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XSync(d, False);
  for (int i = 0; i < std::abs(notches); ++i) {
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
    XSync(d, False);
    usleep(gap_ms * 1000);
  }
  return 0;
}

int key(Display* d, const std::string& chord) {
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) return 1;
  std::vector<KeyCode> codes;
  std::size_t from = 0;
  for (;;) {
    const std::size_t plus = chord.find('+', from);
    const std::string name = chord.substr(from, plus == std::string::npos ? std::string::npos : plus - from);
    const KeySym sym = XStringToKeysym(name.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (!code) return 1;
    codes.push_back(code);
    if (plus == std::string::npos) break;
    from = plus + 1;
  }
  for (KeyCode code : codes) XTestFakeKeyEvent(d, code, True, CurrentTime);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d, *it, False, 20);
  XSync(d, False);
  return 0;
}

int focus(Display* d, Window w) {
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  return 0;
}

int mapped(Display* d) {
  Window root_ret, parent;
  Window* children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &n)) return 1;
  for (unsigned i = n; i-- > 0;) {  // XQueryTree answers bottom first
    XWindowAttributes attrs;
    if (XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable) {
      std::printf("0x%lx\n", children[i]);
    }
  }
  if (children) XFree(children);
  return 0;
}

int resize(Display* d, Window w, int width, int height) {
  if (width <= 0 || height <= 0) return 2;
  XResizeWindow(d, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(d, False);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string cmd = argv[1];
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "x11_probe: cannot open the display\n");
    return 1;
  }
  int rc = 2;
  if (cmd == "close" && argc == 3)
    rc = close_window(d, std::strtoul(argv[2], nullptr, 0));
  else if (cmd == "click" && argc == 5)
    rc = click(d, std::atoi(argv[2]), std::atoi(argv[3]), std::strtoul(argv[4], nullptr, 0));
  else if (cmd == "press" && argc == 5)
    rc = press(d, std::atoi(argv[2]), std::atoi(argv[3]), std::strtoul(argv[4], nullptr, 0));
  else if (cmd == "move" && argc == 4)
    rc = move(d, std::atoi(argv[2]), std::atoi(argv[3]));
  else if (cmd == "release" && argc == 3)
    rc = release(d, std::strtoul(argv[2], nullptr, 0));
  else if (cmd == "drag" && argc == 7)
    rc = drag(d, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
  else if (cmd == "wheel" && argc == 6)
    rc = wheel(d, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  else if (cmd == "key" && argc == 3)
    rc = key(d, argv[2]);
  else if (cmd == "focus" && argc == 3)
    rc = focus(d, std::strtoul(argv[2], nullptr, 0));
  else if (cmd == "mapped" && argc == 2)
    rc = mapped(d);
  else if (cmd == "resize" && argc == 5)
    rc = resize(d, std::strtoul(argv[2], nullptr, 0), std::atoi(argv[3]), std::atoi(argv[4]));
  XCloseDisplay(d);
  return rc;
}
