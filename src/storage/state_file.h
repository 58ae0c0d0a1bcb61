#pragma once
// The application state file "vantrel-state.json" as the start-up sees it: loaded once
// ("state-load") and seeded on a first run ("state-persist"), in the recorded runtime home.
#include "host/app.h"
#include "host/step_outcome.h"

namespace vantrel {

StepOutcome load_state_file(AppHandle& app);
StepOutcome persist_state_file(AppHandle& app);

}  // namespace vantrel
