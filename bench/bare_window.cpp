// The baseline for the desktop bench: a bare WebKitGTK window that loads one page and nothing
// else (no app scheme, no bridge, no store). The page's script posts one message as soon as it
// runs; the program prints "first-script" on standard output when it arrives and, after
// `--hold-ms` (default 0), quits. What the app costs beyond this is the app's own.
//
//   bare_window [--hold-ms N]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body><p>bare window</p><script>window.webkit.messageHandlers.bench.postMessage('first');</script></body></html>";

int hold_ms = 0;

gboolean quit_now(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  std::printf("first-script\n");
  std::fflush(stdout);
  g_timeout_add(static_cast<guint>(hold_ms), quit_now, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--hold-ms") == 0) hold_ms = std::max(0, std::atoi(argv[i + 1]));
  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "file:///");
  gtk_main();
  return 0;
}
