/*
 * Keeps a bounded history of traffic lines, cuts long texts and writes records out as JSON. The
 * running byte count moves with the list on each push, so entries must be added through the push
 * for the limits to hold.
 */
#include "seats/resident_bridge_transcript.h"

#include <limits>

namespace vantrel {

std::uint64_t counted_bytes(const TranscriptEntry& entry) {
  return entry.text.size() + (entry.human ? entry.human->size() : 0);
}

void push_transcript_entry(Transcript& transcript, TranscriptEntry entry) {
  const std::uint64_t add = counted_bytes(entry);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The sum stops at the largest 64-bit value instead of wrapping to a small one, which would make
  // a full list look nearly empty.
  transcript.bytes = transcript.bytes > kMax - add ? kMax : transcript.bytes + add;
  transcript.entries.push_back(std::move(entry));
  while (transcript.entries.size() > kTranscriptMaxEntries ||
         (transcript.bytes > kTranscriptMaxBytes && transcript.entries.size() > 1)) {
    const std::uint64_t drop = counted_bytes(transcript.entries.front());
    transcript.bytes = drop > transcript.bytes ? 0 : transcript.bytes - drop;
    transcript.entries.pop_front();
  }
}

ClippedText clip_transcript_text(std::string_view text) { return clip_text_bytes(text, kTranscriptTextBytes); }

ClippedText clip_text_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return {std::string(text), false};
  // `text[cut]` is the first byte left out. With a limit of 4000 and a three-byte character
  // starting at byte 3999, `cut` goes from 4000 to 3999 and the whole character is dropped.
  std::size_t cut = max_bytes;
  // Back off over continuation bytes, so the cut never splits a character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return {std::string(text.substr(0, cut)), true};
}

void transcript_entry_json(const TranscriptEntry& entry, json& list) {
  json out = json::object();
  out["atMs"] = entry.at_ms;
  out["stream"] = entry.stream;
  out["text"] = entry.text;
  if (entry.clipped) out["clipped"] = true;
  if (entry.method) out["method"] = *entry.method;
  if (entry.handled) out["handled"] = *entry.handled;
  if (entry.human) out["human"] = *entry.human;
  list.push_back(std::move(out));
}

}  // namespace vantrel
