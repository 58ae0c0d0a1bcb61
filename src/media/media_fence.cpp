/*
 * Parses the fence argument of a store request, reads what the open board's file says of itself,
 * and runs a store between two comparisons of the two. Parsing settles only shape and types; the
 * characters of the ids and a zero epoch are judged in check_board_fence, which fenced_store
 * reaches only when a board is open. fenced_store copies the open-board slot once and reads the
 * board file anew for each comparison, so a revision saved during the write is noticed. Failures
 * travel as values: plain text from the parser, a MediaError from the rest.
 */
#include "media/media_fence.h"

#include <array>
#include <limits>

#include "common/json_read.h"
#include "platform/files.h"

namespace vantrel {

namespace {

constexpr std::size_t kFenceIdMax = 128;
constexpr std::uint64_t kBoardFileMax = 268435456;
// The order is a contract: a key's position here is the index match_board_fence_field switches on,
// and the array form of the fence is read in this order. Moving a key means moving its case too.
constexpr std::array<const char*, 4> kFenceKeys{"boardId", "boardEpoch", "expectedRevision", "operationId"};

std::optional<std::string> read_text(const json& v, std::string& out) {
  if (!v.is_string()) return "invalid type: " + describe_json_value(v) + ", expected a string";
  out = v.get<std::string>();
  return std::nullopt;
}

// Accepts a whole number of zero or more, whether the JSON value holds it as signed or unsigned. 7
// passes; 7.0 is a floating value and is refused as a wrong type.
std::optional<std::string> read_u64(const json& v, std::uint64_t& out) {
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    out = v.get<std::uint64_t>();
    return std::nullopt;
  }
  // Only a negative whole number such as -1 gets here: the type is right and the value is not,
  // hence the different wording.
  if (v.is_number_integer()) return "invalid value: " + describe_json_value(v) + ", expected u64";
  return "invalid type: " + describe_json_value(v) + ", expected u64";
}

// Reads field `i` of the fence into `r`.
std::optional<std::string> match_board_fence_field(std::size_t i, const json& v, BoardFenceRequest& r) {
  switch (i) {
    case 0: return read_text(v, r.board_id);
    case 1: return read_u64(v, r.board_epoch);
    case 2: return read_u64(v, r.expected_revision);
    default: return read_text(v, r.operation_id);
  }
}

bool is_fence_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == ':' || c == '.';
}

MediaError fence_error(const char* code, const char* sentence) { return media_error(code, sentence); }

}  // namespace

// Both forms end in match_board_fence_field, the array by position and the object by key. An empty
// optional is success without a fence, so callers must tell it apart from an error.
Result<std::optional<BoardFenceRequest>, std::string> parse_board_fence_request(const json* value) {
  if (!value || value->is_null()) return std::optional<BoardFenceRequest>{};
  BoardFenceRequest r;
  if (value->is_array()) {
    // The length is settled first, so the loop can index all four elements.
    if (value->size() != kFenceKeys.size())
      return err("invalid length " + std::to_string(value->size()) +
                 ", expected struct BoardFenceRequest with 4 elements");
    for (std::size_t i = 0; i < kFenceKeys.size(); ++i)
      if (auto why = match_board_fence_field(i, (*value)[i], r)) return err(*why);
    return std::optional<BoardFenceRequest>(std::move(r));
  }
  if (!value->is_object())
    return err("invalid type: " + describe_json_value(*value) + ", expected struct BoardFenceRequest");
  for (const auto& [key, v] : value->items()) {
    std::size_t i = 0;
    while (i < kFenceKeys.size() && key != kFenceKeys[i]) ++i;
    // The search ran off the end of the list, so the key is none of the four and `i` names no
    // field.
    if (i == kFenceKeys.size())
      return err("unknown field `" + key +
                 "`, expected one of `boardId`, `boardEpoch`, `expectedRevision`, `operationId`");
    if (auto why = match_board_fence_field(i, v, r)) return err(*why);
  }
  // Sought only after every key present has been read, so an unknown or badly typed field is
  // reported before a missing one. {"boardId":"b"} ends here with `boardEpoch`, the first absent
  // key in list order.
  for (const char* key : kFenceKeys)
    if (!value->contains(key)) return err(std::string("missing field `") + key + "`");
  return std::optional<BoardFenceRequest>(std::move(r));
}

// The operation id is not part of this object; stored_asset_json writes it beside the fence. No
// fence is written as null, so the key is still there for the reader.
json serialize_board_fence(const std::optional<BoardFence>& f) {
  if (!f) return nullptr;
  json j = json::object();
  j["boardId"] = f->board_id;
  j["boardEpoch"] = f->board_epoch;
  j["expectedRevision"] = f->expected_revision;
  return j;
}

json stored_asset_json(const StoredAsset& a) {
  json j = json::object();
  j["schemaVersion"] = 1;
  j["operationId"] = a.operation_id ? json(*a.operation_id) : json(nullptr);
  j["assetRef"] = a.core.asset_ref;
  j["byteLength"] = a.core.byte_length;
  j["kind"] = write_media_kind(a.core.kind);
  j["mime"] = a.core.mime;
  j["storage"] = "media-v1";
  j["deduplicated"] = a.core.deduplicated;
  j["boardFence"] = serialize_board_fence(a.fence);
  return j;
}

// Answers nothing when the id is good. The caller supplies the code and the noun, so ids from a
// request and the identity in a board file pass the same rule under different errors. 128 bytes
// pass and 129 do not; an accepted id is plain ASCII, so bytes and characters count the same.
std::optional<MediaError> check_fence_id(const std::string& text, const char* code, const char* label) {
  if (text.empty() || text.size() > kFenceIdMax)
    return media_error(code, std::string("The ") + label + " is missing or longer than " + std::to_string(kFenceIdMax) +
                                 " characters.");
  for (char c : text)
    if (!is_fence_id_char(c))
      return media_error(code,
                         std::string("The ") + label +
                             " has characters in it that are not letters, digits, dash, underscore, colon or dot.");
  return std::nullopt;
}

// Answers a copy made while slot_mu is held, so the caller can go on to read the board file
// without keeping the lock.
std::optional<OpenBoard> open_board_slot(const MediaHost& host) {
  std::lock_guard<std::mutex> lock(host.shared->slot_mu);
  return host.shared->open_board;
}

// The board id and revision are read from the file, while the epoch comes from the slot copy, as
// the file is not asked for one.
MediaResult<OpenBoardState> read_open_board_fence(const OpenBoard& board) {
  auto text = platform::files().read_file(board.path, kBoardFileMax);
  if (!text.ok())
    return err(fence_error("media_board_unavailable",
                           "The open board file could not be opened, so no media change was made against it."));
  std::optional<json> doc = parse_json_capped(text.value());
  if (!doc)
    return err(
        fence_error("media_board_invalid",
                    "The open board file could not be read as a board, so no media change was made against it."));
  // Stays null for every way the identity can be absent: a document that is no object, no
  // `identity` object in it, or an `id` that is not a string. It points into `doc`. Past the test
  // below, `doc` is known to be an object, which the lookup of `rev` relies on.
  const json* id = nullptr;
  if (doc->is_object()) {
    auto identity = doc->find("identity");
    if (identity != doc->end() && identity->is_object()) {
      auto found = identity->find("id");
      if (found != identity->end() && found->is_string()) id = &*found;
    }
  }
  if (!id)
    return err(fence_error("media_board_identity_unavailable",
                           "The open board file carries no identity, so no media change was made against it."));
  const std::string board_id = id->get<std::string>();
  if (auto bad = check_fence_id(board_id, "media_board_identity_unavailable", "board identity")) return err(*bad);
  // A board file without `rev` counts as revision 0, so a request expecting 0 matches it.
  std::uint64_t revision = 0;
  if (auto rev = doc->find("rev"); rev != doc->end()) {
    // Whole numbers only, as written: 1.0 is no revision.
    constexpr std::uint64_t kSafeMax = 9007199254740992ull;
    // Negative and fractional numbers fail the unsigned test. 9007199254740991 is the highest
    // revision accepted.
    if (!rev->is_number_unsigned() || rev->get<std::uint64_t>() >= kSafeMax)
      return err(fence_error("media_board_revision_invalid",
                             "The open board file carries an unreadable revision number, so no media change was made "
                             "against it."));
    revision = rev->get<std::uint64_t>();
  }
  // The file at the slot's path must still carry the id the slot was filled with; a different
  // board saved at that path is answered as stale.
  if (board_id != board.board_id)
    return err(fence_error("media_board_activation_stale",
                           "The board this request was written for is not the board that is open now, so nothing was "
                           "changed."));
  return OpenBoardState{board.board_id, board.epoch, revision};
}

// Judges the request's own form first, then board and epoch, then revision. The order decides the
// answer: a request for another board gets the activation error even when its revision is wrong
// too.
MediaResult<BoardFence> check_board_fence(const BoardFenceRequest& request, const OpenBoardState& state) {
  if (auto bad = check_fence_id(request.board_id, "media_board_id_invalid", "board id")) return err(*bad);
  if (auto bad = check_fence_id(request.operation_id, "media_operation_id_invalid", "operation id")) return err(*bad);
  // Tested before the comparison, so an epoch of 0 is refused even if the state's epoch were 0 as
  // well.
  if (request.board_epoch == 0)
    return err(
        fence_error("media_board_epoch_invalid",
                    "That request carries no board activation number, so it cannot be matched to the open board."));
  // The id alone is not enough: the same board at epoch 4 refuses a request written at epoch 3.
  if (request.board_id != state.board_id || request.board_epoch != state.epoch)
    return err(fence_error("media_board_activation_stale",
                           "The board this request was written for is not the board that is open now, so nothing was "
                           "changed."));
  // Equality, not order: with the board at revision 7, a request expecting 6 and one expecting 8
  // are both refused.
  if (request.expected_revision != state.revision)
    return err(fence_error("media_board_revision_stale",
                           "The open board has moved on since this request was written, so nothing was changed. Try "
                           "again from the current board."));
  return BoardFence{request.board_id, request.board_epoch, request.expected_revision};
}

// Runs `writer` at most once, and only after the media root and the fence have been accepted. A
// writer's error is passed on unchanged.
MediaResult<StoredAsset> fenced_store(const MediaHost& host, const std::optional<BoardFenceRequest>& fence,
                                      const StoreWriter& writer) {
  if (auto off = media_root_ready(host)) return err(*off);
  std::optional<OpenBoard> board = open_board_slot(host);
  if (!board) {
    // A fence with nothing to compare it to is refused rather than ignored, since the caller asked
    // for a check that cannot be made.
    if (fence)
      return err(
          fence_error("media_board_not_open",
                      "That request carries a board fence, but no board is open natively, so the fence cannot be "
                      "checked and nothing was stored."));
    auto written = writer();
    if (!written.ok()) return err(written.error());
    return StoredAsset{std::move(written.value()), std::nullopt, std::nullopt};
  }
  if (!fence)
    return err(fence_error("media_fence_missing",
                           "That request carries no board fence, and a board is open, so nothing was stored. Send the "
                           "open board's fence with the request."));
  // Reads the board file each time it is called, so the two calls below can see different
  // revisions.
  const auto check = [&]() -> MediaResult<BoardFence> {
    auto state = read_open_board_fence(*board);
    if (!state.ok()) return err(state.error());
    return check_board_fence(*fence, state.value());
  };
  auto accepted = check();
  if (!accepted.ok()) return err(accepted.error());
  auto written = writer();
  if (!written.ok()) return err(written.error());
  // The board may be saved while the writer runs. Looking again turns that into an error, so the
  // caller gets no StoredAsset tied to a revision already replaced at this second look.
  auto again = check();
  if (!again.ok()) return err(again.error());
  // Either check would do for the fence here: both answer the request's own three values once they
  // match.
  return StoredAsset{std::move(written.value()), fence->operation_id, accepted.value()};
}

}  // namespace vantrel
