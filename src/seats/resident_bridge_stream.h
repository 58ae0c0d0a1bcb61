#pragma once
// A resident seat's open turn as it happens, for the page: the text the program writes (Claude
// Code's turn marker taken out, also when it arrives in pieces), its tool calls and the questions
// it asked, as feed pieces (`seat_feed`). Claude Code sends its text in pieces with partial
// messages on; Codex sends agent-message deltas. A program that sends only whole messages is
// shown a message at a time. Pure over the observation: the reader holds its lock.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "seats/resident_bridge_events.h"
#include "seats/seat_bridge.h"

namespace vantrel {

using json = nlohmann::ordered_json;

// The page's share of `chunk`, written after what came before in the same block: a turn marker
// is taken out, with the line break after it when it stood at a line's start; only what may yet
// turn out to be a marker is held back.
std::string pass_stream_text(SeatTurnStream& stream, std::string_view chunk);
// A block's end: what was held back was no marker after all.
std::string flush_stream_text(SeatTurnStream& stream);

// Adds the pieces one message of the program makes to the observation's feed. Called after
// `handle_seat_event`, whose `action` says how a question of the program was answered.
void stream_seat_event(SeatObservation& o, const json& message, const SeatEventAction& action);

// Asks for a delivery of what the feed holds (takes the observation's lock itself). The batch is
// {"busy", "pieces"}.
void post_seat_feed(const std::shared_ptr<SeatObservation>& observation);

}  // namespace vantrel
