// The start-up steps "state-load" and "state-persist" over the home the lock step recorded.
#include "storage/state_file.h"

#include <mutex>
#include <optional>

#include "host/runtime_home.h"
#include "storage/app_state.h"
#include "storage/dialogs.h"

namespace vantrel {

namespace {

// What the load found, kept once for the process; the seed decision reads it.
std::mutex g_mutex;
std::optional<StateLoad> g_load;

}  // namespace

StepOutcome load_state_file(AppHandle&) {
  std::lock_guard<std::mutex> hold(g_mutex);
  if (g_load) return err(std::string("the application state was loaded twice in one process"));
  std::optional<std::string> home = recorded_runtime_home();
  g_load = home ? load_state_from(*home) : StateLoad{};  // no home: a skipped load
  // The file dialogs take their first folder from here, not from a read as they open.
  if (g_load->kind == StateLoad::Kind::Loaded) remember_dialog_folder(g_load->state.export_folder);
  return state_load_step(*g_load);
}

StepOutcome persist_state_file(AppHandle&) {
  std::optional<StateLoad> load;
  {
    std::lock_guard<std::mutex> hold(g_mutex);
    load = g_load;
  }
  return state_persist_step(recorded_runtime_home(), load);
}

}  // namespace vantrel
