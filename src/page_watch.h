#pragma once
// The page-liveness watch: the page's beats arrive here.
#include <string_view>

namespace vantrel {

// Takes one beat of the page ("seq={n} state={word}"). The liveness watch that turns beats
// into stall records is built on this hook; for now a beat is only taken and never logged.
void note_page_beat(std::string_view detail);

}  // namespace vantrel
