#pragma once
// The page commands of the voice package: the catalogue, install, cancel, removal and preview.
// Every refusal is a bare code string ("voice_unknown", "voice_package_busy").
#include "host/answer.h"
#include "voice/voice_package_store.h"

namespace vantrel {

// Deletes the installed package: speech is stopped first, then the exclusive lock is tried
// every 25 ms for up to a second (a reader lets go once its reading is stopped). Whether an
// installed folder was deleted, or a code.
VoiceResult<bool> remove_voice_package(AppHandle& app);

namespace voice_package_commands {
void voice_package_catalog(AppHandle& app, const json& args, Resolver resolve);
void voice_package_download(AppHandle& app, const json& args, Resolver resolve);
void voice_package_cancel(AppHandle& app, const json& args, Resolver resolve);
void voice_package_remove(AppHandle& app, const json& args, Resolver resolve);
void voice_package_preview(AppHandle& app, const json& args, Resolver resolve);
}  // namespace voice_package_commands

}  // namespace vantrel
