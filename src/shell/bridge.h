#pragma once
// The page-to-native half of the bridge: the script message handler that takes the page's
// command calls, hands them to the dispatcher and carries each answer back to the page.
#include <webkit2/webkit2.h>

#include "shell/shell_app.h"

namespace vantrel::shell {

// Injects the bridge script into the top frame at document start and registers the handler
// for its calls on `manager`.
void install_bridge(WebKitUserContentManager* manager, ShellApp& app, const std::string& stream_base = {});

}  // namespace vantrel::shell
