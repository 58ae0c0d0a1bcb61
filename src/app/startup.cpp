/*
 * Runs the start-up steps in list order, sorts their outcomes into succeeded, degraded and fatal,
 * and afterwards writes them to the shell log. Running and logging are two passes joined by a
 * StepReport, because the steps run before the log can take their records. A fatal outcome is only
 * recorded here; ending the process is left to the caller.
 */
#include "app/startup.h"

#include <cstdio>

#include "host/log.h"
#include "host/runtime_home.h"
#include "host/stamp.h"
#include "storage/state_file.h"
#include "voice/voice.h"

namespace vantrel {

const std::vector<StartupStep>& startup_steps() {
  static const std::vector<StartupStep> kSteps = {
      {"runtime-lock", take_runtime_lock, false},     {"build-stamp", log_build_stamp, true},
      {"state-load", load_state_file, true},          {"state-persist", persist_state_file, true},
      {"speech-temp-sweep", sweep_speech_temp, true},
  };
  return kSteps;
}

StepReport run_startup_steps(AppHandle& app, const std::vector<StartupStep>& steps) {
  StepReport report;
  for (const StartupStep& step : steps) {
    StepOutcome outcome = step.run(app);
    if (outcome.ok()) {
      report.succeeded.emplace_back(step.name, std::move(outcome).value());
    } else if (step.degradable) {
      report.degraded.emplace_back(step.name, std::move(outcome).error());
    } else {
      report.fatal.emplace(step.name, std::move(outcome).error());
      // Later steps are not tried and appear in no list: when "runtime-lock" fails, the report
      // holds that one entry alone.
      break;
    }
  }
  return report;
}

void log_step_report(const StepReport& report) {
  for (const auto& [name, message] : report.succeeded) write_log_record(name, LogOutcome::Ok, message);
  for (const auto& [name, detail] : report.degraded) {
    write_log_record(name, LogOutcome::Degraded, detail);
    say_on_stderr("vantrel startup degraded: " + name + ": " + detail);
  }
  if (report.fatal) write_log_record(report.fatal->first, LogOutcome::Fatal, report.fatal->second);
}

}  // namespace vantrel
