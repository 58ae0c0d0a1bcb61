#pragma once
// Working copies made beside files the user chose (copies and bundles written through the save
// dialog), outside the store folder. A write killed mid-way leaves its working copy there, where
// no store sweep looks; so before such a write makes one, it notes the chosen file and its
// process in the store folder's note of them, and the next start removes what a write that
// ended with its process left beside that file.
#include <cstdint>
#include <string>
#include <vector>

#include "storage/store.h"

namespace vantrel {

// The note, one JSON line {"target", "pid"} per chosen file a process wrote to.
inline constexpr const char* kOutsideCopiesNoteName = "vantrel-outside-copies.txt";
// A note larger than this was not written by a few sessions of saving copies: it is dropped.
inline constexpr std::uint64_t kMaxOutsideCopiesNoteBytes = 1u << 20;

// Notes that this process is about to make working copies beside `target` (once per target
// and process). False when the note could not be written; the write goes on all the same.
bool note_outside_working_copies(const std::string& target);

// Removes the working copies that writes of ended processes left beside the files noted in
// `folder`'s note ("{target}.vantrel-tmp-{pid}-{counter}", plain files only), and keeps in the
// note only what may still be needed: the live processes' files, and folders that could not
// be looked at now. Answers the paths removed.
std::vector<std::string> sweep_outside_working_copies(const std::string& folder,
                                                      const ProcessAlive& alive = process_alive);

}  // namespace vantrel
