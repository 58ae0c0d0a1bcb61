// Stands in until the state file is kept natively: both steps succeed and say so.
#include "state_file.h"

namespace vantrel {

StepOutcome load_state_file(AppHandle&) { return std::string("not kept yet: this build does not read the state file"); }

StepOutcome persist_state_file(AppHandle&) {
  return std::string("not kept yet: this build does not write the state file");
}

}  // namespace vantrel
