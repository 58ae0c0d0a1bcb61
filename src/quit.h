#pragma once
// The quit handshake and the single-instance callback.
#include "app.h"

namespace vantrel {

// A close request on the window labelled "main" (the host prevents the close itself):
// asks the page to save first, with a 3-second watchdog.
void request_quit(AppHandle& app);

// The single-instance callback: a second launch brings the window "main" back.
void restore_main_window(AppHandle& app);

}  // namespace vantrel
