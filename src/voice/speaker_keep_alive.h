#pragma once
// The speaker held open with a stream of silence from the first usable reply until 300 s after
// the last one, so a reply does not wait for the device to wake. One thread, started at the
// first arming, sleeps on a condition variable between requests and never polls.
//
// A device that takes one stream at a time (an ALSA "hw" device) is not held: when a reply's
// stream cannot open beside the silence, the hold is released, the reply tries once more, and
// that device is never held again in this run.
#include <chrono>
#include <optional>
#include <string>

namespace vantrel {

inline constexpr std::chrono::seconds kKeepAliveSeconds{300};

// A name, or nothing for the system default.
void arm_speaker_keep_alive(const std::optional<std::string>& speaker);
void release_speaker_keep_alive();

// True while the silence stream is open on that device.
bool keep_alive_holds(const std::string& device);
// Marks the device as taking one stream at a time, releases the hold and waits until the
// silence stream is closed (at most `limit`); true when it is.
bool give_up_keep_alive_on(const std::string& device, std::chrono::milliseconds limit);

// Test hook: how long a hold lasts after its arming.
void set_keep_alive_span_for_tests(std::chrono::milliseconds span);

}  // namespace vantrel
