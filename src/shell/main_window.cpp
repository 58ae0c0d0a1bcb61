// The main window. GTK has no window labels, so the label travels with the window's close
// handler (and as its X window role, where tests and window managers can see it).
#include "shell/main_window.h"

#include <string>

namespace vantrel::shell {
namespace {

struct CloseHandler {
  std::string label;
  ShellApp* app;
  void (*on_close)(AppHandle&);
};

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto& handler = *static_cast<CloseHandler*>(data);
  if (handler.label != "main") return FALSE;  // only "main" takes part in the quit handshake
  handler.on_close(*handler.app);
  return TRUE;  // held: the quit handshake decides when the process ends
}

GdkPixbuf* icon_pixbuf(const std::array<unsigned char, 16 * 16 * 4>& rgba) {
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 16, 16, 16 * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

GtkWindow* build_main_window(const WindowConfig& config, const std::array<unsigned char, 16 * 16 * 4>& icon_rgba,
                             ShellApp& app, void (*on_close)(AppHandle&)) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_role(window, config.label.c_str());
  gtk_widget_set_name(GTK_WIDGET(window), config.label.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  GdkPixbuf* icon = icon_pixbuf(icon_rgba);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
  g_signal_connect_data(
      window, "delete-event", G_CALLBACK(on_delete_event), new CloseHandler{config.label, &app, on_close},
      [](gpointer p, GClosure*) { delete static_cast<CloseHandler*>(p); }, GConnectFlags{});
  app.set_window(window);
  return window;
}

}  // namespace vantrel::shell
