#pragma once
// The board's permanent identity and the envelope that carries it (`identity` in a board
// file), as the native side judges a board file copy.
#include <string>

#include "common/result.h"
#include "platform/atomic.h"

namespace vantrel {

// Trims surrounding Unicode white space, then checks 32 lowercase hexadecimal characters, not
// all "0". Answers the trimmed identity, or the reason it is not one.
Result<std::string, std::string> validate_board_identity(const std::string& text);

// The "document" verifier: a board file copy is ok only with a well-formed envelope of this
// build's schema.
FileVerdict verify_board_text(const std::string& text);

}  // namespace vantrel
