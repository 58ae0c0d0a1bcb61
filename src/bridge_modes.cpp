// The bridge modes are not part of this build yet: each says so in one line and exits 2.
#include "bridge_modes.h"

#include <cstdio>

namespace vantrel {

namespace {

int not_available(const char* what) {
  std::fprintf(stderr, "vantrel: %s is not available in this build yet\n", what);
  return 2;
}

}  // namespace

int run_resident_mcp_stdio() { return not_available("the stdio MCP bridge (--resident-mcp-stdio)"); }
int run_worker_mcp_proxy() { return not_available("the Desktop-AI MCP server (--worker-mcp-proxy)"); }

}  // namespace vantrel
