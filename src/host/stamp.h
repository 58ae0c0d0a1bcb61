#pragma once
// The build stamp: which build is running, fixed at build time (source-tree digest) and
// measured now (SHA-256 of the executable as it lies on disk).
#include <string>

#include "common/result.h"
#include "host/app.h"
#include "host/step_outcome.h"

namespace vantrel {

extern const char kSourceTreeHash[];  // generated at build time

inline constexpr const char* kProductName = "Vantrel";
inline constexpr const char* kProductVersion = "1.1.0";

struct ExecutableError {
  enum class Kind { CannotLocate, Unreadable } kind;
  std::string path;   // Unreadable only
  std::string error;  // the system's words
};
std::string executable_error_text(const ExecutableError& e);

// The executable's path as the system reports it (/proc/self/exe).
Result<std::string, ExecutableError> own_executable_path();
#ifdef VANTREL_TEST_BUILD
// Test builds: the stamp fingerprints the file at `path` in place of the running executable,
// so a test host that stands in for the app answers the app's own stamp.
void fingerprint_executable_at(std::string path);
#endif
// SHA-256 of the file at `path`, read in 64 KiB chunks, as 64 lowercase hex digits.
Result<std::string, ExecutableError> hash_file(const std::string& path);
Result<std::string, ExecutableError> hash_own_executable();

// One line of JSON, no line break. Text is escaped as full JSON; invalid UTF-8 becomes U+FFFD.
std::string build_stamp_json(const Result<std::string, ExecutableError>& digest);
std::string build_stamp_json();

// The run mode "--build-stamp": the JSON line on standard output; exit code 0.
int print_build_stamp();

// The start-up step "build-stamp": announces the build on standard error; never fails.
StepOutcome log_build_stamp(AppHandle& app);
std::string build_stamp_message(const Result<std::string, ExecutableError>& digest);

}  // namespace vantrel
