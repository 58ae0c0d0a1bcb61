/*
 * Turns the page's message parts into texts and Base64 pictures, keeping their order. Each picture
 * is judged by its stored record first when a lookup is given, then again by the bytes really
 * read, and one `Attaching` carries the running Base64 total from picture to picture. A picture
 * that cannot go becomes a text note saying why, so the agent learns that something is missing.
 * The two functions at the end adapt the media store to the lookup and reader the routine expects.
 */
#include "seats/acp_parts.h"

#include "common/base64.h"
#include "common/text.h"
#include "media/media_store.h"

namespace vantrel {

namespace {

// Null when the member is missing or not a string; the pointer reaches into `object` and lives no
// longer than it.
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

std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits is left: 3500001 gets one before its
    // second and fifth digits, giving "3,500,001".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// The size and the limit in megabytes, or in exact bytes where the megabytes read the same.
std::string size_words(std::uint64_t size) {
  const std::string mb = megabytes_text(size), limit = megabytes_text(kAgentPictureMaxBytes);
  // 3,600,000 bytes reads "3.6 MB, over the 3.5 MB", but 3,500,001 also reads as 3.5 MB and needs
  // the exact bytes.
  if (mb != limit) return mb + ", over the " + limit;
  return grouped(size) + " bytes, over the " + grouped(kAgentPictureMaxBytes) + " bytes";
}

// Padding included: every started group of 3 bytes takes 4 characters, so 4 bytes take 8.
std::uint64_t base64_length(std::uint64_t bytes) { return (bytes + 2) / 3 * 4; }

// Why a picture of this type and size cannot go, or nothing when it can.
std::optional<std::string> refusal_for(const std::string& label, const std::string& mime, std::uint64_t size) {
  if (!accepted_type(mime))
    return "(" + label + " is " + mime + ", which neither seat accepts as a picture, so it is not attached. " +
           "The types that work are " + accepted_types() + ".)";
  if (size > kAgentPictureMaxBytes)
    return "(" + label + " is " + size_words(size) +
           " a picture may be to travel with a message, so it is not attached.)";
  if (size == 0) return "(" + label + " is empty in this app's store, so it is not attached.)";
  return std::nullopt;
}

// The state shared by the pictures of one message. Once `full` is set it stays set, so a later,
// smaller picture is left off too.
struct Attaching {
  const PictureReader& reader;
  const PictureLookup& lookup;
  std::uint64_t budget;
  std::uint64_t used = 0;
  bool full = false;
};

PromptPart picture_part(const json& part, Attaching& a) {
  const std::string* given = string_member(part, "label");
  const std::string label = given && !blank(*given) ? *given : "a picture";
  const std::string* ref = string_member(part, "assetRef");
  const std::string asset = ref ? *ref : std::string();
  const std::string unread = "(" + label + " could not be read out of this app's store, so it is not attached.)";
  const std::string left_off = "(" + label + " was left off to keep this message under 24 MB, so it is not attached.)";
  if (a.full) return note(left_off);
  if (a.lookup) {
    std::optional<PictureRecord> record = a.lookup(asset);
    if (!record) return note(unread);
    if (auto why = refusal_for(label, record->mime, record->size)) return note(*why);
    // Compared but not added to `used`; only a picture that was really read is charged, below.
    if (a.used + base64_length(record->size) > a.budget) return a.full = true, note(left_off);
  }
  std::optional<StoredPicture> read = a.reader(asset);
  if (!read) return note(unread);
  // The record and the stored bytes may disagree, so type, size and budget are checked again on
  // what was read.
  if (auto why = refusal_for(label, read->mime, read->bytes.size())) return note(*why);
  const std::uint64_t length = base64_length(read->bytes.size());
  // With the default budget of 25,165,824, five pictures of the largest size (4,666,668 characters
  // each) fit and a sixth is left off.
  if (a.used + length > a.budget) return a.full = true, note(left_off);
  a.used += length;
  return {PromptPart::Kind::Picture, {}, read->mime, encode_base64(read->bytes)};
}

}  // namespace

std::string megabytes_text(std::uint64_t bytes) {
  return std::to_string(bytes / 1000000) + "." + std::to_string(bytes % 1000000 / 100000) + " MB";
}

std::vector<PromptPart> attach_picture_parts(const json& parts, const PictureReader& reader,
                                             const PictureLookup& lookup, std::uint64_t base64_budget) {
  std::vector<PromptPart> out;
  Attaching attaching{reader, lookup, base64_budget};
  if (!parts.is_array()) return out;
  for (const json& part : parts) {
    if (!part.is_object()) continue;
    const std::string* type = string_member(part, "type");
    if (!type) continue;
    if (*type == "text") {
      const std::string* t = string_member(part, "text");
      // Blank text is dropped, but other text goes out untrimmed.
      if (t && !blank(*t)) out.push_back(note(*t));
    } else if (*type == "image") {
      out.push_back(picture_part(part, attaching));
    }
  }
  return out;
}

std::optional<PictureRecord> look_up_attached_asset(const MediaHost* host, const std::string& asset_ref) {
  if (!host || !host->ready) return std::nullopt;
  auto record = read_asset_metadata(host->root, asset_ref);
  if (!record.ok()) return std::nullopt;
  return PictureRecord{record->mime, record->byte_length};
}

std::optional<StoredPicture> read_attached_asset(const MediaHost* host, const std::string& asset_ref) {
  if (!host) return std::nullopt;
  auto read = read_asset_bytes(*host, asset_ref);
  if (!read.ok()) return std::nullopt;
  return StoredPicture{std::move(read->mime), std::move(read->bytes)};
}

}  // namespace vantrel
