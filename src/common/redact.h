#pragma once
// Secrets handed to a child through its environment never reach a log or the page: every kept
// or shown line of the child's output has them replaced.
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// The values, trimmed, that are long enough to be secrets (more than 11 bytes), in order.
std::vector<std::string> collect_launch_secrets(const std::vector<std::string>& values);
// Every occurrence of each secret, in list order, becomes "[redacted]".
std::string redact_secrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace vantrel
