#pragma once
// Installing and removing dictation languages. A download fetches the four files over HTTPS
// into a working folder, checking each one's size and SHA-256 as it arrives, proves the folder,
// and swaps it in for the old one, which is kept aside until the swap succeeded. A removal
// first renames the language folder to a working-folder name, so a crash never leaves a part
// of it behind under the language's own name. Every step leaves what the next download or
// removal of the language repairs.
#include "host/answer.h"
#include "host/app.h"

namespace vantrel {

namespace dictation_commands {
void dictation_model_download(AppHandle& app, const json& args, Resolver resolve);
void dictation_model_cancel(AppHandle& app, const json& args, Resolver resolve);
void dictation_model_remove(AppHandle& app, const json& args, Resolver resolve);
}  // namespace dictation_commands

}  // namespace vantrel
