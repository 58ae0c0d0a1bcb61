#include "host/app_context.h"

namespace vantrel {

namespace {

// The page may fetch only from itself, the command bridge and the AI vendor's API; show
// pictures from anywhere over HTTPS; play media from the media scheme; frame only itself,
// blob URLs and two video players. Inline styles are allowed, inline scripts are not. No form
// is ever submitted anywhere: a form post would carry what the page holds off the machine.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; "
    "connect-src 'self' ipc: http://ipc.localhost https://api.anthropic.com; "
    "style-src 'self' 'unsafe-inline'; "
    "script-src 'self'; "
    "img-src 'self' data: blob: https: vanasset:; "
    "media-src 'self' data: blob: https: vanasset: http://vanasset.localhost; "
    "object-src 'self' blob:; "
    "frame-src 'self' blob: https://www.youtube-nocookie.com https://player.vimeo.com; "
    "form-action 'none'";

// The 16 by 16 window icon: a white V on a rounded deep-blue square.
std::array<unsigned char, 16 * 16 * 4> window_icon() {
  std::array<unsigned char, 16 * 16 * 4> px{};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      unsigned char* p = &px[static_cast<std::size_t>((y * 16 + x) * 4)];
      const bool corner = (x == 0 || x == 15) && (y == 0 || y == 15);
      if (corner) continue;  // transparent
      // The V: two strokes from the top corners to the bottom middle.
      const int left = 3 + (y - 3) / 2, right = 12 - (y - 3) / 2;
      const bool stroke = y >= 3 && y <= 12 && (x == left || x == left + 1 || x == right || x == right - 1);
      p[0] = stroke ? 255 : 31;
      p[1] = stroke ? 255 : 78;
      p[2] = stroke ? 255 : 145;
      p[3] = 255;
    }
  }
  return px;
}

}  // namespace

AppContext build_app_context() {
  AppContext c;
  c.product_name = "Vantrel";
  c.version = "1.1.0";
  c.identifier = "com.orlemokestu.vantrel";
  c.package_name = "vantrel";
  c.description = "Vantrel - a visual planning board";
  c.main_window = WindowConfig{"main", "index.html", "Vantrel", 1360, 880, 960, 640};
  c.content_security_policy = kContentSecurityPolicy;
  c.window_icon_rgba = window_icon();
  return c;
}

}  // namespace vantrel
