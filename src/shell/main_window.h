#pragma once
// The window "main": title, size, smallest size and icon from the application context; its
// close request is held and handed to the quit handshake.
#include <gtk/gtk.h>

#include "host/app_context.h"
#include "shell/shell_app.h"

namespace vantrel::shell {

// Builds the window (not shown). `on_close` runs for a close request of the window whose
// label is "main"; the window itself stays open.
GtkWindow* build_main_window(const WindowConfig& config, const std::array<unsigned char, 16 * 16 * 4>& icon_rgba,
                             ShellApp& app, void (*on_close)(AppHandle&));

}  // namespace vantrel::shell
