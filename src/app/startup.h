#pragma once
// Start-up steps: small units of work run in a fixed order by the setup hook, each answering a
// message on success or a detail on failure, and saying beforehand whether the app can live
// without it.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/app.h"
#include "host/step_outcome.h"

namespace vantrel {

struct StartupStep {
  const char* name;  // the shell-log step word
  StepOutcome (*run)(AppHandle& app);
  bool degradable;
};

// "runtime-lock", "build-stamp", "state-load", "state-persist", "speech-temp-sweep".
const std::vector<StartupStep>& startup_steps();

struct StepReport {
  std::vector<std::pair<std::string, std::string>> succeeded;  // name, message
  std::vector<std::pair<std::string, std::string>> degraded;   // name, detail
  std::optional<std::pair<std::string, std::string>> fatal;    // name, detail
};

// Runs the steps in order; a failed step that is not degradable ends the run at once.
StepReport run_startup_steps(AppHandle& app, const std::vector<StartupStep>& steps);

// Writes the outcomes now that the log is open: every succeeded step ("ok"), then every degraded
// one ("degraded", each followed by its "vantrel startup degraded" line on standard error), then
// the fatal one. It does not end the process.
void log_step_report(const StepReport& report);

}  // namespace vantrel
