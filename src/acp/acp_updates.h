#pragma once
// What the agent says on its own while a session is open: session updates folded into the
// status, and permission requests answered at once.
#include <string>

#include "acp/acp_status.h"

namespace vantrel::acp {

// The words for a content block that is not text: "a picture (image/png)", "a resource block";
// empty for a text block or one without a type.
std::string content_block_text(const json& block);

// Applies one `session/update` (its params) to the status of the session `session_id`; an update
// for another session is kept in the transcript, not acted on. Takes the status lock.
void apply_session_update(AcpSeatStatus& status, const std::string& session_id, const json& params);

// The result of one `session/request_permission` (its params); takes the status lock.
json answer_permission_request(AcpSeatStatus& status, const json& params);

}  // namespace vantrel::acp
