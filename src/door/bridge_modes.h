#pragma once
// The two headless MCP bridge run modes. Each reads what it needs from the environment and
// answers the process exit code.
namespace vantrel {

int run_resident_mcp_stdio();
int run_worker_mcp_proxy();

}  // namespace vantrel
