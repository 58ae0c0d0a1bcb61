#pragma once
// The Cursor catalog. The Cursor agent CLI lists its models itself (`cursor-agent
// --list-models`, one id a line) and bakes the effort level and the fast tier into the id as
// suffixes ("gpt-5-high", "gpt-5-high-fast"): the listing is folded into one row per model
// with its effort ladder, and `cursor_model_id` turns a row, an effort and the fast flag back
// into the id the CLI takes.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "seats/seat_catalog.h"

namespace vantrel {

// Output kept of one listing; the rest is read and dropped.
inline constexpr std::size_t kCursorListBytes = 1u << 20;

// The trimmed lines that look like model lines, in order.
std::vector<std::string> cursor_model_lines(std::string_view listing);
std::vector<CatalogModel> parse_cursor_model_list(const std::vector<std::string>& lines);
std::string cursor_model_label(std::string_view id, std::string_view note);
// low 0, medium 1, high 2, xhigh 3, max 4; anything else after them all.
int effort_rank(std::string_view effort);
// The trimmed model, "-" and the trimmed effort when there is one, "-fast" when fast; an empty
// model gives an empty id.
std::string cursor_model_id(std::string_view model, std::string_view effort, bool fast);

}  // namespace vantrel
