#pragma once
// What a seat tells the page while a turn runs, between the page's polls: the turn's pieces (its
// text, tool calls, permission questions, its end) in order since the last delivery. The thread
// that hears the seat asks for a delivery and asks no more until that one was taken, so a flood
// of chunks costs one delivery per batch; text after text joins into one piece. The ACP seat and
// the resident seat each keep one, guarded by their own status lock.
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace vantrel {

class AppHandle;
using json = nlohmann::ordered_json;

// Given the function that takes the batch (under the owner's lock), runs it soon on another
// thread; empty: nothing is sent and no piece is kept.
using FeedPost = std::function<void(std::function<json()>)>;

struct SeatFeed {
  json pieces = json::array();
  bool asked = false;
  FeedPost post;
};

// Adds one piece (the caller holds the owner's lock).
void feed_piece(SeatFeed& feed, json piece);
// Under the owner's lock: the post to call, outside the lock, when a delivery is to be asked for
// now; empty when nothing waits or one is asked for already.
FeedPost feed_claim(SeatFeed& feed);
// Under the owner's lock: the pieces since the last delivery, null when none; a later piece asks
// again.
json feed_take(SeatFeed& feed);
// Under the owner's lock: nothing more is sent, and what waits is dropped.
void feed_forget(SeatFeed& feed);

// Asks for a delivery of what `owner->feed` holds, unless one is asked for already. `batch` makes
// the message of the pieces taken (under `owner->mu`); an owner gone by then sends nothing.
template <class Owner, class Batch>
void post_feed_of(const std::shared_ptr<Owner>& owner, Batch batch) {
  FeedPost post;
  {
    std::lock_guard<std::mutex> lock(owner->mu);
    post = feed_claim(owner->feed);
  }
  if (!post) return;
  post([weak = std::weak_ptr<Owner>(owner), batch]() -> json {
    std::shared_ptr<Owner> held = weak.lock();
    if (!held) return nullptr;
    std::lock_guard<std::mutex> lock(held->mu);
    json pieces = feed_take(held->feed);
    if (pieces.is_null()) return nullptr;
    return batch(*held, std::move(pieces));
  });
}

// The post of the page's host: the batch is taken on the host's main thread and emitted as
// `event`, so chunks that arrive while one delivery waits travel together in the next.
FeedPost page_feed(AppHandle& app, std::string event);

}  // namespace vantrel
