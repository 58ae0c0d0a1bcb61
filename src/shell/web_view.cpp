// The web view: one web context per process, built on a data manager in the runtime home so
// page storage survives restarts; the page cannot navigate away, open windows or show the
// engine's own context menu.
#include "shell/web_view.h"

#include <cstdlib>
#include <string_view>

#include "common/text.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "shell/bridge.h"
#include "shell/file_drops.h"
#include "shell/navigation.h"
#include "shell/schemes.h"
#include "storage/dialogs.h"

namespace vantrel::shell {
namespace {

constexpr const char* kFileWindowTitle = "Vantrel — opened file";

std::string request_uri(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return raw ? raw : "";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Decided before the request leaves: a refused navigation sends nothing.
      if (may_navigate(request_uri(decision)))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const std::string uri = request_uri(decision);
      const bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
      switch (decide_new_window(uri, link, webkit_navigation_action_is_user_gesture(action))) {
        case NewWindow::FileWindow:
          webkit_policy_decision_use(decision);  // the window is made by `on_create`
          return TRUE;
        case NewWindow::Outside: {
          const platform::UserUmask users;  // the browser it may start makes the user's files
          g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
          break;
        }
        case NewWindow::Nothing: break;
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // Nothing but the app's own files replaces the page; every other navigation was refused
      // before it started, so this only holds should one ever get through.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* raw = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (raw && is_app_url(raw)) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// A refused or failed load elsewhere leaves the page as it is, without an error page.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError*, gpointer) {
  return uri && !is_app_url(uri);
}

GtkWidget* on_no_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The opened file's window shows that one object address and nothing else.
gboolean on_file_window_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) webkit_policy_decision_ignore(decision);
    return type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  if (is_own_object_url(uri) || uri.rfind("about:", 0) == 0)
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_file_window_ready(WebKitWebView* view, gpointer) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kFileWindowTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 720);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  gtk_widget_show_all(window);
}

// A stored file the page opens: a view in the page's own web process (an object address lives
// there), with a content manager of its own, so the bridge is never put into it.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!raw || decide_new_window(raw, false, true) != NewWindow::FileWindow) return nullptr;
  WebKitUserContentManager* bare = webkit_user_content_manager_new();
  // The same settings: nothing opened from the page looks names up or connects ahead either.
  auto* child = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, "user-content-manager", bare,
                                             "settings", webkit_web_view_get_settings(view), nullptr));
  g_object_unref(bare);
  g_signal_connect(child, "decide-policy", G_CALLBACK(on_file_window_policy), nullptr);
  g_signal_connect(child, "create", G_CALLBACK(on_no_window), nullptr);
  g_signal_connect(child, "ready-to-show", G_CALLBACK(on_file_window_ready), nullptr);
  return GTK_WIDGET(child);
}

// A file input in the page opens the app's own open dialog, so the dialogs a test scripts are
// the ones the page's file choosers use too. It opens in the last folder used, as the other
// dialogs do, and tells the page the file chosen, whose folder becomes the last one used.
gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer data) {
  platform::DialogRequest req;
  req.title = "Choose a file";
  req.start_dir = dialog_start_folder(remembered_dialog_folder());
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  req.owner = gtk_widget_is_toplevel(top) ? top : nullptr;
  const std::optional<std::string> path = platform::desktop().open_file(req);
  if (path && !path->empty()) {
    const gchar* files[] = {path->c_str(), nullptr};
    webkit_file_chooser_request_select_files(request, files);
    static_cast<ShellApp*>(data)->emit("file_chosen", {{"path", text::lossy_utf8(*path)}});
  } else {
    webkit_file_chooser_request_cancel(request);
  }
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // the page draws its own menus
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // From the commit on, the new document (and its bridge) is there to take events.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<ShellApp*>(data)->set_page_alive(true);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  static_cast<ShellApp*>(data)->set_page_alive(false);
}

// The engine's own guesses at where the page goes next: a name looked up or a connection opened
// before any request is decided on. The page names its addresses itself, and a refused one must
// send nothing, not even a name to the resolver.
constexpr const char* kSpeculativeLoads[] = {"LinkPreconnect", "LinkPreconnectEarlyHints", "LinkDNSPrefetch",
                                             "LinkPrefetch", "LinkPreload"};

void turn_off_speculative_loads(WebKitSettings* settings) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  webkit_settings_set_enable_dns_prefetching(settings, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    const std::string_view id = webkit_feature_get_identifier(feature);
    for (const char* off : kSpeculativeLoads)
      if (id == off) webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(all);
}

WebKitWebsiteDataManager* data_manager_for(const std::optional<std::string>& dir) {
  if (!dir) return webkit_website_data_manager_new_ephemeral();
  const std::string data = *dir + "/data", cache = *dir + "/cache";
  return WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                                                  "base-cache-directory", cache.c_str(), nullptr));
}

}  // namespace

bool has_render_node(const std::string& dri_folder) {
  auto entries = platform::files().list_dir(dri_folder);
  if (!entries.ok()) return false;
  for (const auto& entry : entries.value())
    if (entry.name.rfind("renderD", 0) == 0) return true;
  return false;
}

void choose_painting_path() {
  // Not overwritten: a value the user set stays theirs.
  if (!has_render_node("/dev/dri")) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
}

std::string app_url(const std::string& page) { return std::string(kAppOrigin) + "/" + page; }

WebKitWebView* build_web_view(ShellApp& app, WebViewSetup setup) {
  WebKitWebsiteDataManager* manager = data_manager_for(setup.storage_dir);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_schemes(context, app, std::move(setup.pages), std::move(setup.csp));

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  install_bridge(content, app, setup.stream_base, setup.call_base);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  turn_off_speculative_loads(settings);
#ifdef VANTREL_TEST_BUILD
  // Test runs read the page's console on standard output.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);  // the view keeps it

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), &app);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &app);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &app);
  watch_file_drops(view, app);
  app.set_view(view);
  return view;
}

}  // namespace vantrel::shell
