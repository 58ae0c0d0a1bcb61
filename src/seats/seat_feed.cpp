/*
 * Queues a turn's pieces and hands them over in batches: feed_claim lets one delivery be asked for
 * at a time, and feed_take empties the queue and allows the next.
 */
#include "seats/seat_feed.h"

#include "host/app.h"

namespace vantrel {

void feed_piece(SeatFeed& feed, json piece) {
  if (!feed.post) return;
  json& pieces = feed.pieces;
  const bool text = piece.value("k", "") == "text";
  if (text && !pieces.empty() && pieces.back().value("k", "") == "text")
    pieces.back()["text"].get_ref<std::string&>() += piece["text"].get_ref<const std::string&>();
  else
    pieces.push_back(std::move(piece));
}

FeedPost feed_claim(SeatFeed& feed) {
  if (feed.asked || feed.pieces.empty() || !feed.post) return {};
  feed.asked = true;
  return feed.post;
}

json feed_take(SeatFeed& feed) {
  feed.asked = false;
  // Reached with nothing waiting when feed_forget ran between the claim and the delivery.
  if (feed.pieces.empty()) return nullptr;
  json out = json::array();
  out.swap(feed.pieces);
  return out;
}

void feed_forget(SeatFeed& feed) {
  feed.post = nullptr;
  feed.pieces = json::array();
}

FeedPost page_feed(AppHandle& app, std::string event) {
  // app is captured by reference, so it must outlive the post and whatever that has queued.
  return [&app, event = std::move(event)](std::function<json()> take) {
    app.post_to_main([&app, event, take = std::move(take)] {
      json batch = take();
      if (!batch.is_null()) app.emit(event, batch);
    });
  };
}

}  // namespace vantrel
