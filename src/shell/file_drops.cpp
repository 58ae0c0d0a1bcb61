#include "shell/file_drops.h"

#include <gtk/gtk.h>

#include <cmath>
#include <memory>

namespace vantrel::shell {
namespace {

// A drag's list is read as the engine asks for it while the pointer moves; far more than any
// real selection of files, so a hostile source cannot make the window hold an endless list.
constexpr std::size_t kListCap = 1 << 20;

struct DropWatch {
  AppHandle* app = nullptr;
  GdkDragContext* context = nullptr;  // the drag the list belongs to (compared, never used)
  std::vector<std::string> paths;
};

void on_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                      gpointer user) {
  auto* watch = static_cast<DropWatch*>(user);
  if (watch->context != context) watch->paths.clear();
  watch->context = context;
  if (data == nullptr) return;
  // The engine asks for each kind of data the drag offers; only the address list names files.
  gchar* target = gdk_atom_name(gtk_selection_data_get_target(data));
  const bool uri_list = target != nullptr && std::string(target) == "text/uri-list";
  g_free(target);
  if (!uri_list) return;
  watch->paths.clear();
  const gint length = gtk_selection_data_get_length(data);
  if (length <= 0 || static_cast<std::size_t>(length) > kListCap) return;
  const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(data));
  watch->paths = local_paths_of_uri_list(std::string(bytes, static_cast<std::size_t>(length)));
}

// Runs before the engine's own handler; the engine still takes the drop, so the page's drop
// event fires too (and is where a drop of anything else is refused).
gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint, gpointer user) {
  auto* watch = static_cast<DropWatch*>(user);
  if (watch->context == context && !watch->paths.empty()) {
    double zoom = webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(widget));
    if (!(zoom > 0) || !std::isfinite(zoom)) zoom = 1;
    watch->app->emit("files_dropped", {{"paths", watch->paths}, {"x", x / zoom}, {"y", y / zoom}});
  }
  watch->paths.clear();
  watch->context = nullptr;
  return FALSE;
}

}  // namespace

std::vector<std::string> local_paths_of_uri_list(const std::string& list, std::size_t cap) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= list.size() && out.size() < cap) {
    std::size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    std::size_t lead = 0;
    while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
    line.erase(0, lead);
    if (line.empty() || line[0] == '#') continue;
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(line.c_str(), &host, nullptr);
    const bool here = host == nullptr || std::string(host).empty() || std::string(host) == "localhost";
    if (path != nullptr && here) out.emplace_back(path);
    g_free(path);
    g_free(host);
    if (end == list.size()) break;
  }
  return out;
}

void watch_file_drops(WebKitWebView* view, AppHandle& app) {
  auto* watch = new DropWatch{&app, nullptr, {}};
  g_object_set_data_full(G_OBJECT(view), "vantrel-file-drops", watch,
                         [](gpointer p) { delete static_cast<DropWatch*>(p); });
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), watch);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), watch);
}

}  // namespace vantrel::shell
