#pragma once
// Voice as the start-up sees it: leftovers of speech output from an earlier run.
#include <optional>
#include <string>

#include "host/app.h"
#include "host/step_outcome.h"

namespace vantrel {

// "speech-temp" in the per-user application folder; nothing when no base folder resolves.
std::optional<std::string> speech_temp_folder();

// Deletes every "utterance-*.wav" file in `folder` but those of another process still running;
// answers how many were deleted (0 when the folder is missing or cannot be listed).
std::size_t sweep_speech_files(const std::string& folder);

// The start-up step "speech-temp-sweep": never fails; "{n} left by an earlier run".
StepOutcome sweep_speech_temp(AppHandle& app);

}  // namespace vantrel
