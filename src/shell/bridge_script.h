#pragma once
// The script the shell injects into the page's top frame at document start: it defines the
// page's one bridge to the native side, the global `__VANTREL_BRIDGE__`.
namespace vantrel::shell {

const char* bridge_script();

}  // namespace vantrel::shell
