// The storage rows of the command table as the dispatcher runs them: the copy commands'
// blocking work and the stored-media copy of a build without a media store.
#include "storage/store_commands.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "media/media.h"
#include "test_support.h"

using namespace vantrel;

namespace {

// Covers two ways a copy command can answer: run_blocking, which has to turn an exception thrown
// by the work into the caller's refusal sentence, and save_asset_copy, dispatched against a fake
// app whose media host is absent, unavailable or ready but empty. blocking_answer turns the
// callback into a return value by waiting on a condition variable, and refusal_of reduces a
// dispatched call to its sentence, or to a marker text when the answer is no refusal, so that one
// table can compare them.
std::string refusal_of(const vt::Call& c) {
  if (!c.answer || c.answer->kind != Answer::Kind::Refusal || !c.answer->value.is_string()) return "<not a sentence>";
  return c.answer->value.get<std::string>();
}

// Runs `work` through run_blocking and waits for the answer.
std::optional<Answer> blocking_answer(std::function<Answer()> work) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Answer> answer;
  storage_commands::run_blocking(
      "save_bytes_copy",
      [&](Answer a) {
        std::lock_guard<std::mutex> lock(mu);
        answer = std::move(a);
        // Notifying while the mutex is still held keeps the waiter from returning, and destroying
        // cv, before notify_all has finished.
        cv.notify_all();
      },
      "The copy could not be scheduled, so nothing was written.", std::move(work));
  std::unique_lock<std::mutex> lock(mu);
  // The predicate also covers an answer that came before the wait began. After five seconds
  // without one the optional comes back empty, which the callers' ASSERT_TRUE reports instead of
  // hanging.
  cv.wait_for(lock, std::chrono::seconds(5), [&] { return answer.has_value(); });
  return answer;
}

}  // namespace

TEST(StoreCommands, BlockingWorkThatCannotFinishAnswersTheSentence) {
  // Memory for a large copy running out on the pool must not end the app.
  auto failed = blocking_answer([]() -> Answer { throw std::bad_alloc(); });
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->kind, Answer::Kind::Refusal);
  EXPECT_EQ(failed->value, "The copy could not be scheduled, so nothing was written.");

  auto thrown = blocking_answer([]() -> Answer { throw std::runtime_error("x"); });
  ASSERT_TRUE(thrown.has_value());
  EXPECT_EQ(thrown->value, "The copy could not be scheduled, so nothing was written.");

  auto done = blocking_answer([] { return Answer::of(json{{"path", "/x"}, {"byteLength", 1}}); });
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->kind, Answer::Kind::Value);
  // The exact text pins the member order as well: path stays ahead of byteLength, as inserted
  // rather than sorted.
  EXPECT_EQ(done->value.dump(), "{\"path\":\"/x\",\"byteLength\":1}");
}

TEST(StoreCommands, StoredMediaCopiesOfMissingAssetsRefuseClearlyAndWriteNothing) {
  const std::string dir = vt::scratch_dir();
  const json args = {{"assetRef", "sha256:" + std::string(64, 'a')}, {"path", dir + "/copy.png"}};
  struct Case {
    // Empty means no MediaHost is managed at all, which is a different state from one that is
    // managed but unavailable.
    std::optional<MediaHost> host;
    std::string sentence;
  };
  const Case cases[] = {
      {std::nullopt, "Media storage has not finished starting, so nothing was done. Try again in a moment."},
      {MediaHost::unavailable(kMediaUnavailableCode, "VanTrel could not write to its own media folder."),
       "VanTrel could not write to its own media folder."},
      {MediaHost::ready_at(dir), "That picture, clip or document is not in this machine's media store."},
  };
  for (const Case& c : cases) {
    vt::FakeApp app;
    if (c.host) app.manage<MediaHost>(std::make_shared<MediaHost>(*c.host));
    EXPECT_EQ(refusal_of(vt::call(app, "save_asset_copy", args)), c.sentence);
    EXPECT_FALSE(vt::exists(dir + "/copy.png"));
  }
}
