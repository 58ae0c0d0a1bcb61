// The two headless MCP bridge run modes, as the run-mode dispatch starts them.
#include "door/bridge_modes.h"

#include <unistd.h>

#include <cstdio>

#include "door/resident_mcp.h"
#include "door/worker_mcp.h"

namespace vantrel {

int run_resident_mcp_stdio() { return resident_mcp_stdio_main(); }

int run_worker_mcp_proxy() {
  const int code = worker_mcp_proxy_main();
  // Connection threads may still wait on a door call: end without running exit handlers
  // under them.
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace vantrel
