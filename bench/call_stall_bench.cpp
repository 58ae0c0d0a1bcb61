// The window's main thread while a page call of 50 MB is read: the longest gap between
// heartbeats of the GTK main loop (a 2 ms timer), in the real web view and bridge of the window
// shell, under a display (Xvfb). The three take turns in rounds, the order reversed every
// other round:
//   idle        the longest gap over a quiet second, the loop's own noise (the baseline)
//   on main     the same call text read on the main thread, as a bridge without a reading
//               lane would (parse_page_call inside one turn of the loop)
//   in bridge   the page's call through the bridge: WebKit hands the text over on the main
//               thread, the reading happens on the calls lane
// Prints min / median / max of each and of its ratio to the idle gap of the same round.
//
//   call_stall_bench [rounds]      (DISPLAY must name an X server)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench.h"
#include "host/app_context.h"
#include "shell/envelope.h"
#include "shell/main_thread.h"
#include "shell/shell_app.h"
#include "shell/web_view.h"

using namespace vantrel;
using Clock = std::chrono::steady_clock;

namespace {

struct Heart {
  Clock::time_point last = Clock::now();
  double longest_ms = 0;
  void reset() {
    last = Clock::now();
    longest_ms = 0;
  }
};
Heart g_heart;

gboolean beat(gpointer) {
  const auto now = Clock::now();
  g_heart.longest_ms =
      std::max(g_heart.longest_ms, std::chrono::duration<double, std::milli>(now - g_heart.last).count());
  g_heart.last = now;
  return G_SOURCE_CONTINUE;
}

// Runs the loop until `done` or `limit`.
template <class Done>
bool spin(Done done, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

std::string title_of(WebKitWebView* view) {
  const char* t = webkit_web_view_get_title(view);
  return t ? t : "";
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "call_stall_bench: no display\n");
    return 2;
  }
  shell::mark_main_thread();
  static shell::ShellApp app;
  const std::string pages = std::string(VANTREL_SOURCE_DIR) + "/bench/pages/call_stall";
  WebKitWebView* view = shell::build_web_view(
      app, {shell::PageSource::from_folder(pages), build_app_context().content_security_policy, std::nullopt});
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, shell::app_url("index.html").c_str());
  gtk_widget_show_all(window);
  g_timeout_add(2, beat, nullptr);
  if (!spin([&] { return title_of(view) == "ready"; }, std::chrono::seconds(60))) {
    std::fprintf(stderr, "call_stall_bench: the page did not load\n");
    return 1;
  }

  const std::string call = "{\"name\":\"log_page_problem\",\"args\":{\"kind\":\"bench\",\"detail\":\"" +
                           std::string(50 * 1000 * 1000, 'x') + "\"}}";
  std::vector<double> answered;
  const auto figures = bench::interleave(
      rounds,
      {{"idle",
        [&](int) {
          g_heart.reset();
          const auto quiet_until = Clock::now() + std::chrono::seconds(1);
          spin([&] { return Clock::now() > quiet_until; }, std::chrono::seconds(2));
          return g_heart.longest_ms;
        }},
       {"on main",
        [&](int) {
          bool read = false;
          g_heart.reset();
          g_idle_add_full(
              G_PRIORITY_DEFAULT,
              [](gpointer data) -> gboolean {
                auto* c = static_cast<std::pair<const std::string*, bool*>*>(data);
                *c->second = shell::parse_page_call(*c->first).ok();
                return G_SOURCE_REMOVE;
              },
              new std::pair<const std::string*, bool*>(&call, &read),
              [](gpointer d) { delete static_cast<std::pair<const std::string*, bool*>*>(d); });
          spin([&] { return read; }, std::chrono::seconds(60));
          spin([&] { return false; }, std::chrono::milliseconds(20));  // the beat after it
          return g_heart.longest_ms;
        }},
       {"in bridge",
        [&](int round) {
          webkit_web_view_evaluate_javascript(view, "sendBig()", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
          spin([&] { return title_of(view) == "sending"; }, std::chrono::seconds(30));
          g_heart.reset();
          if (!spin([&] { return title_of(view).starts_with("answered"); }, std::chrono::seconds(60))) {
            std::fprintf(stderr, "call_stall_bench: the call was not answered\n");
            std::exit(1);
          }
          if (round >= 0) answered.push_back(std::atof(title_of(view).c_str() + 9));
          return g_heart.longest_ms;
        }}},
      0);
  bench::print_table("longest main-loop gap (2 ms heartbeat) while one 50 MB call is read, against an idle second",
                     {{"read on main thread", figures[1], figures[0]}, {"through the bridge", figures[2], figures[0]}},
                     "ms", "idle");
  std::printf("the call answered in the page after %s ms (min / median / max)\n", bench::triple(answered).c_str());
  return 0;
}
