#pragma once
// The fixed description of the desktop application that the window shell needs before it
// opens anything. Constants only; built once per desktop start.
#include <array>
#include <string>

namespace vantrel {

struct WindowConfig {
  std::string label;  // "main"
  std::string page;   // "index.html"
  std::string title;  // the product name
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
};

struct AppContext {
  std::string product_name;  // "Vantrel"
  std::string version;       // "1.1.0"
  std::string identifier;    // "com.orlemokestu.vantrel"
  std::string package_name;  // "vantrel"
  std::string description;   // "Vantrel - a visual planning board"
  WindowConfig main_window;
  std::string content_security_policy;
  std::array<unsigned char, 16 * 16 * 4> window_icon_rgba{};  // 16x16 RGBA
};

AppContext build_app_context();

}  // namespace vantrel
