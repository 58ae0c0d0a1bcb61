#pragma once
// What a start-up step answers: its message on success, its detail on failure. The steps live in
// their subsystems; app/startup runs them in order.
#include <string>

#include "common/result.h"

namespace vantrel {

using StepOutcome = Result<std::string, std::string>;

}  // namespace vantrel
