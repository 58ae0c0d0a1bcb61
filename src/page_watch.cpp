#include "page_watch.h"

namespace vantrel {

void note_page_beat(std::string_view) {}

}  // namespace vantrel
