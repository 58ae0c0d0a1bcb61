#pragma once
// The resident stdio bridge (run mode --resident-mcp-stdio): agent programs speak MCP to it
// one JSON-RPC message per line; each line is posted to the door's /resident-mcp and the answer
// written back as one line. No failure of one request ends it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"

namespace vantrel {

struct ResidentBridgeConfig {
  std::uint16_t port = 0;
  std::string token;
  std::chrono::milliseconds connect_limit{8000};
  std::chrono::milliseconds read_limit{135000};
  std::chrono::milliseconds write_limit{8000};
};

inline constexpr std::size_t kMaxBridgeLineBytes = 8388608;
inline constexpr std::size_t kMaxBridgeAnswerBytes = 16777216;

// The two variables the seat launch sets; the failure is the sentence for standard error.
using ResidentEnvReader = std::function<std::optional<std::string>(const char* name)>;
Result<ResidentBridgeConfig, std::string> read_resident_environment(const ResidentEnvReader& env);

struct ForwardAnswer {
  int status = 0;
  std::string body;
  std::optional<std::string> session;
};
Result<ForwardAnswer, std::string> resident_forward_request(const ResidentBridgeConfig& config,
                                                            const std::optional<std::string>& session,
                                                            const std::string& line);

// Serves lines from `in_fd` to `out_fd` until the input ends: 0, or 1 when a stream fails.
int run_resident_bridge(const ResidentBridgeConfig& config, int in_fd, int out_fd);

// The run mode: 2 when the environment is unusable, else what the line loop answers.
int resident_mcp_stdio_main();

}  // namespace vantrel
