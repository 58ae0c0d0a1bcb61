/*
 * Turns the page's list of message parts into prompt parts for an agent. Text passes through, and
 * pictures are fetched by the given reader, checked and encoded as base64. A picture that cannot
 * travel becomes a text note with the reason, so the rest of the message still goes and the agent
 * learns what is absent.
 */
#include "acp_parts.h"

#include "base64.h"
#include "media_store.h"
#include "text.h"

namespace vantrel {

namespace {

const std::string* string_member(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

bool blank(const std::string& s) { return text::trim(s).empty(); }

PromptPart note(std::string text) { return {PromptPart::Kind::Text, std::move(text), {}, {}}; }

std::string accepted_types() {
  std::string out;
  for (const char* t : kAgentPictureTypes) out += (out.empty() ? "" : ", ") + std::string(t);
  return out;
}

bool accepted_type(const std::string& mime) {
  for (const char* t : kAgentPictureTypes)
    if (mime == t) return true;
  return false;
}

// The checks run in a fixed order and the first that fails writes the note, so a picture of a
// wrong type that is also too large is reported for its type alone.
PromptPart picture_part(const json& part, const PictureReader& reader) {
  const std::string* given = string_member(part, "label");
  const std::string label = given && !blank(*given) ? *given : "a picture";
  const std::string* ref = string_member(part, "assetRef");
  std::optional<StoredPicture> read = reader(ref ? *ref : std::string());
  if (!read) return note("(" + label + " could not be read out of this app's store, so it is not attached.)");
  if (!accepted_type(read->mime))
    return note("(" + label + " is " + read->mime + ", which neither seat accepts as a picture, so it is not attached. " +
                "The types that work are " + accepted_types() + ".)");
  // Measured on the raw bytes, before base64 makes them about a third longer. A picture of exactly
  // the limit passes.
  if (read->bytes.size() > kAgentPictureMaxBytes)
    return note("(" + label + " is " + megabytes_text(read->bytes.size()) + ", over the " +
                megabytes_text(kAgentPictureMaxBytes) +
                " a picture may be to travel with a message, so it is not attached.)");
  if (read->bytes.empty()) return note("(" + label + " is empty in this app's store, so it is not attached.)");
  return {PromptPart::Kind::Picture, {}, read->mime, encode_base64(read->bytes)};
}

}  // namespace

// Decimal megabytes with one digit, cut rather than rounded: 5250000 gives "5.2 MB" and 99999
// gives "0.0 MB".
std::string megabytes_text(std::uint64_t bytes) {
  return std::to_string(bytes / 1000000) + "." + std::to_string(bytes % 1000000 / 100000) + " MB";
}

// Keeps the order of the parts. Blank texts, entries that are not objects and types other than
// "text" and "image" are dropped without a note.
std::vector<PromptPart> attach_picture_parts(const json& parts, const PictureReader& reader) {
  std::vector<PromptPart> out;
  if (!parts.is_array()) return out;
  for (const json& part : parts) {
    if (!part.is_object()) continue;
    const std::string* type = string_member(part, "type");
    if (!type) continue;
    if (*type == "text") {
      const std::string* t = string_member(part, "text");
      if (t && !blank(*t)) out.push_back(note(*t));
    } else if (*type == "image") {
      out.push_back(picture_part(part, reader));
    }
  }
  return out;
}

// No host and a failed read both come back as nothing, the result picture_part words as "could not
// be read".
std::optional<StoredPicture> read_attached_asset(const MediaHost* host, const std::string& asset_ref) {
  if (!host) return std::nullopt;
  auto read = read_asset_bytes(*host, asset_ref);
  if (!read.ok()) return std::nullopt;
  return StoredPicture{std::move(read->mime), std::move(read->bytes)};
}

}  // namespace vantrel
