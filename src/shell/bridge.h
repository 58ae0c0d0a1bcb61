#pragma once
// The page-to-native half of the bridge: the script message handler that takes the page's
// command calls, hands them to the dispatcher and carries each answer back to the page.
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

#include "shell/shell_app.h"

namespace vantrel::shell {

// What a request to the call port asks for: a call of a command, an answer frame by its name, or
// nothing it is answered (a wrong token, another origin than the page's, a host that is not
// loopback, any other path or method).
struct PortRoute {
  enum class Kind { Refused, Call, Frame } kind = Kind::Refused;
  std::string name;  // the command of a call, the name of a frame
};
PortRoute route_port_request(std::string_view token, const std::string& method, const std::string& path,
                             const std::string* origin, bool loopback_host);

// Opens the call port through which frames travel (bridge.cpp); answers its base
// "http://127.0.0.1:{port}/{token}/", or nothing when no port could be opened (calls and
// answers then all travel as texts).
std::optional<std::string> start_call_port(ShellApp& app);

// Injects the bridge script into the top frame at document start and registers the handler
// for its calls on `manager`.
// `call_base` is the call port's base, or empty.
void install_bridge(WebKitUserContentManager* manager, ShellApp& app, const std::string& stream_base = {},
                    const std::string& call_base = {});

}  // namespace vantrel::shell
