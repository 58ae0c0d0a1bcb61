#pragma once
// One dictation session's worker: it proves the language's files off the window's thread, loads
// the recogniser (or takes the one held between sessions), starts the microphone thread and
// turns the audio that thread queues into "dictation_partial" and "dictation_final" events until
// the stop, a failure or a newer session ends it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/app.h"
#include "voice/dictation_catalog.h"
#include "voice/dictation_models.h"
#include "voice/microphone.h"

namespace vantrel {

struct DictationSessionInputs {
  AppHandle* app;
  std::shared_ptr<CaptureQueue> queue;
  const DictationLanguage* language;
  std::optional<std::string> device;
  std::shared_ptr<PackageLock> lock;  // held shared while the session runs
  std::uint64_t session;
  std::uint32_t pause_ms;
  bool hold_model;  // the recogniser stays loaded for the next session
};

// Runs the session on a thread of its own; false when that thread could not start.
bool spawn_dictation_session(DictationSessionInputs in);

}  // namespace vantrel
