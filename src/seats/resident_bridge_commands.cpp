// The page commands of the resident seat: each fetches the seat bridge and answers an object;
// none rejects once its arguments were read.
#include "door/door.h"
#include "media/media_store.h"
#include "seats/resident_bridge.h"
#include "seats/seat_cli_cache.h"

namespace vantrel::resident_commands {

namespace {

constexpr const char* kNoBridge = "The seat bridge did not attach at startup; restart the app.";

// Runs `body` with the bridge, or answers the missing bridge's sentence.
template <class F>
void with_bridge(AppHandle& app, const Resolver& resolve, F body) {
  // This shared pointer keeps the bridge alive until the body has returned, even if the app lets
  // go of its own reference in the meantime.
  std::shared_ptr<SeatBridge> bridge = app.state<SeatBridge>();
  if (!bridge) {
    json out = json::object();
    out["ok"] = false;
    out["reason"] = kNoBridge;
    // Returning here keeps it to one answer per command: the body is not run and the resolve below
    // is not reached.
    return resolve(Answer::of(std::move(out)));
  }
  resolve(Answer::of(body(*bridge)));
}

}  // namespace

void resident_connect(AppHandle& app, const json& args, Resolver resolve) {
  // Capturing by reference works because with_bridge runs the body before it returns. A body put
  // off to a later moment would need copies.
  with_bridge(app, resolve, [&](SeatBridge& b) { return connect_seat(b, app, args); });
}

void resident_disconnect(AppHandle& app, const json&, Resolver resolve) {
  with_bridge(app, resolve, [](SeatBridge& b) { return disconnect_seat(b); });
}

void resident_send(AppHandle& app, const json& args, Resolver resolve) {
  // The two owners stay in this frame while send_seat_turn works on the raw pointers taken from
  // them. An empty one arrives there as a null pointer.
  std::shared_ptr<DoorState> door = app.state<DoorState>();
  std::shared_ptr<MediaHost> media = app.state<MediaHost>();
  with_bridge(app, resolve, [&](SeatBridge& b) { return send_seat_turn(b, door.get(), media.get(), args); });
}

void resident_stop(AppHandle& app, const json&, Resolver resolve) {
  with_bridge(app, resolve, [](SeatBridge& b) { return stop_seat_turn(b); });
}

void resident_steer(AppHandle& app, const json& args, Resolver resolve) {
  with_bridge(app, resolve, [&](SeatBridge& b) { return steer_seat_turn(b, args["text"].get<std::string>()); });
}

void resident_status(AppHandle& app, const json&, Resolver resolve) {
  with_bridge(app, resolve, [](SeatBridge& b) { return seat_status_report(b); });
}

void resident_sign_in(AppHandle& app, const json&, Resolver resolve) {
  // Signing in uses nothing of the bridge, yet it goes through the same check, so without a bridge
  // the answer is that sentence and no sign-in starts.
  with_bridge(app, resolve, [](SeatBridge&) { return sign_in_claude(); });
}

void resident_session(AppHandle& app, const json&, Resolver resolve) {
  with_bridge(app, resolve, [](SeatBridge& b) { return seat_session_report(b); });
}

}  // namespace vantrel::resident_commands
