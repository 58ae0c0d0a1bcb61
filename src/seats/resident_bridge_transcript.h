#pragma once
// The kept lines of an agent program's traffic: one record per line, a list bounded by count and
// by bytes that always keeps its newest entry, the cut of a text to 4000 bytes, and the record's
// JSON form. Shared by the resident seats, the Cursor runs and the ACP seat.
#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

using json = nlohmann::ordered_json;

struct TranscriptEntry {
  std::uint64_t at_ms = 0;
  std::string stream;  // "stdout", "stderr", "stdin" (what the app sent), "app" (the app's own notes)
  std::string text;
  bool clipped = false;  // the text (or the summary) was cut
  std::optional<std::string> method;
  std::optional<bool> handled;
  std::optional<std::string> human;
};

inline constexpr std::size_t kTranscriptMaxEntries = 400;
inline constexpr std::uint64_t kTranscriptMaxBytes = 524288;
inline constexpr std::size_t kTranscriptTextBytes = 4000;

// Oldest first, with the counted bytes (text plus summary) of every kept entry.
struct Transcript {
  std::deque<TranscriptEntry> entries;
  std::uint64_t bytes = 0;
};

std::uint64_t counted_bytes(const TranscriptEntry& entry);

// Appends the entry, then drops the oldest while more than 400 are kept, or while the count is
// above 524,288 bytes and more than one entry remains.
void push_transcript_entry(Transcript& transcript, TranscriptEntry entry);

struct ClippedText {
  std::string text;
  bool clipped = false;
};
// The text cut to the longest prefix of at most `max_bytes` that ends on a character boundary.
ClippedText clip_text_bytes(std::string_view text, std::size_t max_bytes);
// The same at 4000 bytes.
ClippedText clip_transcript_text(std::string_view text);

// {"atMs", "stream", "text"} then "clipped" (only when true), "method", "handled", "human" (each
// only when set), appended to `list`.
void transcript_entry_json(const TranscriptEntry& entry, json& list);

}  // namespace vantrel
