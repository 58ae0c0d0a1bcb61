/*
 * Tries the two helper roles in turn and returns the first match's exit code, or nothing for an
 * ordinary start.
 */
#include "app/child_roles.h"

#include "platform/child_keeper.h"
#include "voice/speech_load_check.h"

namespace vantrel {

std::optional<int> run_child_role(int argc, char** argv) {
  if (platform::is_child_keeper(argc, argv)) return platform::run_child_keeper(argc, argv);
  if (is_speech_load_check(argc, argv)) return run_speech_load_check(argc, argv);
  return std::nullopt;
}

}  // namespace vantrel
