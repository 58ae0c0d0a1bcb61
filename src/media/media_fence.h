#pragma once
// The board fence: a store request may say which board, activation and revision its media
// belongs to. It is compared with the board open natively before and after the write. Nothing
// fills the open-board slot in this build, so a fenced request is refused and an unfenced one
// passes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "media/media_store.h"

namespace vantrel {

struct BoardFenceRequest {
  std::string board_id;
  std::uint64_t board_epoch = 0;
  std::uint64_t expected_revision = 0;
  std::string operation_id;
};

struct BoardFence {
  std::string board_id;
  std::uint64_t board_epoch = 0;
  std::uint64_t expected_revision = 0;
};

struct OpenBoardState {
  std::string board_id;
  std::uint64_t epoch = 0;
  std::uint64_t revision = 0;
};

// The `fence` argument: null or absent is no fence; an object with exactly the four keys, or an
// array of the four values in order. `Err` holds the argument error's text (without the
// command's name), which the dispatcher answers as its own.
Result<std::optional<BoardFenceRequest>, std::string> parse_board_fence_request(const json* value);

// The answer of every store command; `final_url` only for links.
struct StoredAsset {
  WriteResult core;
  std::optional<std::string> operation_id;
  std::optional<BoardFence> fence;
};
json stored_asset_json(const StoredAsset& a);
json serialize_board_fence(const std::optional<BoardFence>& f);

using StoreWriter = std::function<MediaResult<WriteResult>()>;
MediaResult<StoredAsset> fenced_store(const MediaHost& host, const std::optional<BoardFenceRequest>& fence,
                                      const StoreWriter& writer);

std::optional<OpenBoard> open_board_slot(const MediaHost& host);
MediaResult<OpenBoardState> read_open_board_fence(const OpenBoard& board);
MediaResult<BoardFence> check_board_fence(const BoardFenceRequest& request, const OpenBoardState& state);
std::optional<MediaError> check_fence_id(const std::string& text, const char* code, const char* label);

}  // namespace vantrel
