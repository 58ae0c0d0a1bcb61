#pragma once
// The system's random source, for secrets made at every start.
#include <cstddef>
#include <string>

namespace vantrel::platform {

// `n` random bytes from the system's source; never fails (waits for the kernel if it must).
std::string random_bytes(std::size_t n);
std::string to_hex(const std::string& bytes);  // lowercase

}  // namespace vantrel::platform
