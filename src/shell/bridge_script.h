#pragma once
// The script the shell injects into the page's top frame at document start: it defines the
// page's one bridge to the native side, the global `__VANTREL_BRIDGE__`.
#include <string>
#include <string_view>

namespace vantrel::shell {

// `stream_base`: where the page's audio and video load stored media from (the loopback media
// port); empty when there is none, and the bridge then names the `vanasset` scheme.
// `call_base`: the base of the call port through which frames travel ("" for none).
std::string bridge_script(std::string_view stream_base = {}, std::string_view call_base = {});

}  // namespace vantrel::shell
