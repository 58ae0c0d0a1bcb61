#pragma once
// Whole-file locks that hold across processes and machines' local disks: flock(2) on a fresh
// open file description. Never fcntl locks: those belong to the process, and any close of any
// descriptor of the file drops them.
#include "platform/files.h"

namespace vantrel::platform {

enum class LockAttempt { Taken, HeldElsewhere, Failed };

struct LockResult {
  LockAttempt attempt = LockAttempt::Failed;
  FsError error;  // set when Failed
};

// Opens (creating, never truncating) a regular file for reading and writing, without following
// a final link and without blocking; the descriptor is close-on-exec.
Result<FileHandle, FsError> open_lock_file(const std::string& path);

// Tries an exclusive lock on the whole file without waiting.
LockResult try_lock_exclusive(FileHandle fd);
// Tries a shared lock on the whole file without waiting.
LockResult try_lock_shared(FileHandle fd);

}  // namespace vantrel::platform
