// Test-only: runs one method of the window shell's GTK desktop, so desktop tests can drive the
// real dialogs and the file-manager calls under Xvfb.
//   desktop_probe error-box CAPTION TEXT            prints "dismissed" once the box is closed
//   desktop_probe open|folder TITLE START_DIR SUGGESTED_NAME [FILTER_NAME PATTERN]...
//                                                   prints "chosen: PATH" or "closed"
//   desktop_probe save START_DIR SUGGESTED_NAME      the app's own save dialog for that name (its
//                                                   filters and default extension); the same answers
//   desktop_probe show-item PATH | open-folder PATH prints "true" or "false"
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "shell/desktop_gtk.h"
#include "storage/dialogs.h"

using vantrel::platform::DialogRequest;

namespace {

void print_choice(const std::optional<std::string>& chosen) {
  if (chosen)
    std::printf("chosen: %s\n", chosen->c_str());
  else
    std::printf("closed\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string cmd = argv[1];
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "desktop_probe: no display\n");
    return 1;
  }
  vantrel::platform::Desktop& desktop = vantrel::shell::gtk_desktop();
  if (cmd == "error-box" && argc == 4) {
    desktop.error_box(argv[2], argv[3]);
    std::printf("dismissed\n");
  } else if (cmd == "save" && argc == 4) {
    print_choice(desktop.save_file(vantrel::save_dialog_request(argv[3], std::string(argv[2]), nullptr)));
  } else if ((cmd == "open" || cmd == "folder") && argc >= 5 && argc % 2 == 1) {
    DialogRequest req;
    req.title = argv[2];
    req.start_dir = argv[3];
    req.suggested_name = argv[4];
    for (int i = 5; i + 1 < argc; i += 2) req.filters.push_back({argv[i], {argv[i + 1]}});
    print_choice(cmd == "open" ? desktop.open_file(req) : desktop.choose_folder(req));
  } else if (cmd == "show-item" && argc == 3) {
    std::printf("%s\n", desktop.show_item(argv[2]) ? "true" : "false");
  } else if (cmd == "open-folder" && argc == 3) {
    std::printf("%s\n", desktop.open_folder(argv[2]) ? "true" : "false");
  } else {
    return 2;
  }
  std::fflush(stdout);
  return 0;
}
