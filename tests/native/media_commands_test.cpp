#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/base64.h"
#include "media/media.h"
#include "media/media_fence.h"
#include "storage_fixtures.h"
#include "test_support.h"

using namespace vantrel;

namespace {

const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "pretend pixels";

struct MediaApp {
  vt::FakeApp app;
  std::shared_ptr<MediaHost> host;
  MediaApp() : host(std::make_shared<MediaHost>(open_media_root(vt::scratch_dir() + "/home"))) {
    app.manage<MediaHost>(host);
  }
};

json rejection(const vt::Call& c) {
  EXPECT_TRUE(c.answer && c.answer->kind == Answer::Kind::Refusal);
  return c.answer ? c.answer->value : json();
}
json value(const vt::Call& c) {
  EXPECT_TRUE(c.answer && c.answer->kind == Answer::Kind::Value) << (c.answer ? c.answer->value.dump() : "no answer");
  return c.answer ? c.answer->value : json();
}

std::size_t staging_files(const MediaHost& h) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto& e : std::filesystem::recursive_directory_iterator(h.root, ec))
    if (e.is_regular_file() && e.path().filename().string().rfind(".media-", 0) == 0) ++n;
  return n;
}

std::size_t stored_files(const MediaHost& h) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto& e : std::filesystem::recursive_directory_iterator(h.root, ec)) n += e.is_regular_file();
  return n;
}

}  // namespace

TEST(MediaCommands, BytesStoredTwiceAnswerTheSameReference) {
  MediaApp m;
  const json args = {{"base64", "  " + encode_base64(kPng) + "\n"}};
  json first = value(vt::call(m.app, "media_store_bytes", args));
  EXPECT_EQ(
      first.dump(),
      R"({"schemaVersion":1,"operationId":null,"assetRef":")" + sha256_ref_of(kPng) +
          R"(","byteLength":22,"kind":"image","mime":"image/png","storage":"media-v1","deduplicated":false,"boardFence":null})");
  EXPECT_TRUE(value(vt::call(m.app, "media_store_bytes", args))["deduplicated"].get<bool>());
  json info = value(vt::call(m.app, "media_asset_info", {{"assetRef", sha256_ref_of(kPng)}}));
  EXPECT_EQ(info.dump(), R"({"schemaVersion":1,"assetRef":")" + sha256_ref_of(kPng) +
                             R"(","byteLength":22,"kind":"image","mime":"image/png"})");
  auto hydrated = vt::call(m.app, "media_hydrate_asset", {{"assetRef", sha256_ref_of(kPng)}});
  ASSERT_TRUE(hydrated.answer && hydrated.answer->kind == Answer::Kind::Bytes);
  EXPECT_EQ(std::string(hydrated.answer->bytes.begin(), hydrated.answer->bytes.end()), kPng);
}

TEST(MediaCommands, EveryFailureIsExactlyCodeAndSentenceAndLeavesNoStagingFile) {
  MediaApp m;
  struct Case {
    const char* name;
    json args;
    const char* code;
  };
  const Case cases[] = {
      {"media_store_bytes", {{"base64", "QUJD\nRA=="}}, "media_encoding_invalid"},
      {"media_store_bytes", {{"base64", "QUJDRA"}}, "media_encoding_invalid"},
      {"media_store_bytes", {{"base64", ""}}, "media_asset_empty"},
      {"media_store_bytes", {{"base64", encode_base64("MZ\x90\x00")}}, "media_active_content_rejected"},
      {"media_store_bytes",
       {{"base64", encode_base64(kPng)}, {"declaredMime", "image/jpeg"}},
       "media_mime_signature_mismatch"},
      {"media_store_bytes",
       {{"base64", encode_base64(kPng)},
        {"fence", {{"boardId", ""}, {"boardEpoch", 0}, {"expectedRevision", 0}, {"operationId", "x"}}}},
       "media_board_not_open"},
      {"media_store_bytes", {{"base64", encode_base64(kPng)}, {"fence", {"b", 1, 2, "op"}}}, "media_board_not_open"},
      {"media_asset_info", {{"assetRef", "sha256:" + std::string(64, 'A')}}, "media_asset_ref_invalid"},
      {"media_asset_info", {{"assetRef", "sha256:" + std::string(64, 'a')}}, "media_asset_unavailable"},
      {"media_hydrate_asset", {{"assetRef", "sha256:" + std::string(64, 'a')}}, "media_asset_unavailable"},
      {"media_store_path", {{"path", "pictures/a.png"}}, "media_source_path_relative"},
      {"media_store_path", {{"path", " /tmp/a.png"}}, "media_source_path_relative"},
      {"media_store_path", {{"path", "/tmp/../a.png"}}, "media_source_path_invalid"},
      {"media_store_path", {{"path", std::string("/tmp/a\0b", 8)}}, "media_source_path_invalid"},
      {"media_store_path", {{"path", ""}}, "media_source_path_invalid"},
      {"media_store_path", {{"path", "/proc/self/environ"}}, "media_source_path_not_local"},
      {"media_store_path", {{"path", "/dev/zero"}}, "media_source_path_not_local"},
      {"media_store_path", {{"path", "/sys/kernel"}}, "media_source_path_not_local"},
      {"media_store_path", {{"path", "/"}}, "media_source_unreadable"},
      {"media_store_path", {{"path", "/no/such/file.png"}}, "media_source_unreadable"},
  };
  for (const Case& c : cases) {
    json r = rejection(vt::call(m.app, c.name, c.args));
    ASSERT_TRUE(r.is_object()) << c.name << " " << c.args.dump() << " " << r.dump();
    EXPECT_EQ(r.size(), 2u);
    EXPECT_EQ(r.begin().key(), "code");
    EXPECT_EQ(r["code"], c.code) << c.args.dump() << r.dump();
    EXPECT_TRUE(r["sentence"].is_string());
  }
  EXPECT_EQ(rejection(vt::call(m.app, "media_store_path", {{"path", "x"}}))["sentence"],
            "That file was named by a path that is not a full one, so nothing was stored. Give the whole path, "
            "starting at /.");
  EXPECT_EQ(staging_files(*m.host), 0u);
}

TEST(MediaCommands, MalformedFencesAreArgumentErrorsOfTheShell) {
  MediaApp m;
  const json good = {{"boardId", "b"}, {"boardEpoch", 1}, {"expectedRevision", 2}, {"operationId", "op"}};
  json extra = good;
  extra["more"] = 1;
  json missing = good;
  missing.erase("operationId");
  json negative = good;
  negative["boardEpoch"] = -1;
  json fraction = good;
  fraction["boardEpoch"] = 1.5;
  for (const json& fence : {extra, missing, negative, fraction, json("text"), json::array({"b", 1, 2})}) {
    json r = rejection(vt::call(m.app, "media_store_bytes", {{"base64", encode_base64(kPng)}, {"fence", fence}}));
    ASSERT_TRUE(r.is_string()) << fence.dump();
    EXPECT_EQ(r.get<std::string>().rfind("invalid args `fence` for command `media_store_bytes`: ", 0), 0u) << r;
  }
  EXPECT_EQ(
      value(vt::call(m.app, "media_store_bytes", {{"base64", encode_base64(kPng)}, {"fence", nullptr}}))["boardFence"],
      nullptr);
}

TEST(MediaCommands, Base64AtTheCapIsRefusedWithTheVideoSentence) {
  MediaApp m;
  std::string huge(715827901, 'A');
  json r = rejection(vt::call(m.app, "media_store_bytes", {{"base64", std::move(huge)}}, std::chrono::seconds(30)));
  EXPECT_EQ(r["code"], "media_asset_too_large");
  EXPECT_EQ(
      r["sentence"],
      "That video is 513 MB and the limit for video is 512 MB. Above that the whole file has to sit in memory to be "
      "shown, and the board stops responding.");
}

TEST(MediaCommands, PathsStorePicturesStrippedAndRefuseDocuments) {
  MediaApp m;
  const std::string dir = vt::scratch_dir();
  const std::string exif_jpeg = std::string(
      "\xFF\xD8\xFF\xE1\x00\x08"
      "Exif\0\0"
      "\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00"
      "\x12\x34\xFF\xD9",
      26);
  vt::write_text(dir + "/a.jpg", exif_jpeg);
  json stored = value(vt::call(m.app, "media_store_path", {{"path", dir + "/./a.jpg"}}));
  EXPECT_EQ(stored["byteLength"], exif_jpeg.size() - 10);
  EXPECT_EQ(stored["mime"], "image/jpeg");
  vt::write_text(dir + "/notes.txt", "words");
  json r = rejection(vt::call(m.app, "media_store_path", {{"path", dir + "/notes.txt"}}));
  EXPECT_EQ(r["sentence"],
            "That file is not a picture, a clip, a PDF or audio, and only those can be put on a board from a path.");
  ::mkfifo((dir + "/fifo").c_str(), 0600);
  EXPECT_EQ(rejection(vt::call(m.app, "media_store_path", {{"path", dir + "/fifo"}}))["code"],
            "media_source_unreadable");
  std::string pdf = "%PDF-1.5\n" + std::string(300000, 'x');
  vt::write_text(dir + "/doc.pdf", pdf);
  EXPECT_EQ(value(vt::call(m.app, "media_store_path", {{"path", dir + "/doc.pdf"}}))["assetRef"], sha256_ref_of(pdf));
}

TEST(MediaCommands, AFileTheDiskFailsToReadStoresNothingAndSaysWhereItFailed) {
  using storage_test::Op;
  MediaApp m;
  const std::string dir = vt::scratch_dir();
  const std::string pdf = dir + "/doc.pdf", png = dir + "/big.png";
  vt::write_text(pdf, "%PDF-1.5\n" + std::string(300000, 'x'));
  vt::write_text(png, kPng + std::string(100000, 'p'));
  struct Case {
    std::string path;
    Op op;
    std::size_t nth;  // which call of that step on the file fails
    const char* code;
  };
  const Case cases[] = {
      {pdf, Op::OpenRead, 1, "media_source_unreadable"}, {pdf, Op::StatHandle, 1, "media_source_unreadable"},
      {pdf, Op::Read, 1, "media_source_unreadable"},     // the head, read to learn the kind
      {pdf, Op::ReadAt, 1, "media_source_read_failed"},  // the rest, streamed into the store
      {png, Op::Read, 2, "media_source_unreadable"},     // a picture is read whole to be stripped
  };
  for (const Case& c : cases) {
    const std::string what = std::string(storage_test::op_name(c.op)) + " #" + std::to_string(c.nth) + " of " + c.path;
    std::size_t seen = 0;
    json r;
    {
      storage_test::RecordingFiles disk;
      disk.fail_if = [&](const storage_test::Call& call, std::size_t) -> std::optional<int> {
        if (call.op != c.op || call.path != c.path || ++seen != c.nth) return std::nullopt;
        return EIO;
      };
      r = rejection(vt::call(m.app, "media_store_path", {{"path", c.path}}));
    }
    EXPECT_GE(seen, c.nth) << what << ": the step was never reached";
    EXPECT_EQ(r["code"], c.code) << what << " " << r.dump();
    if (r["code"] == "media_source_read_failed") {
      EXPECT_EQ(r["sentence"], media_text::kSourceReadFailed);
    }
    EXPECT_EQ(stored_files(*m.host), 0u) << what;
  }
  EXPECT_EQ(rejection(vt::call(m.app, "media_store_path", {{"path", "/no/such/file.pdf"}}))["sentence"],
            "That file could not be opened for reading, so nothing was stored.");
  // The same files store once the disk reads again.
  EXPECT_TRUE(value(vt::call(m.app, "media_store_path", {{"path", pdf}})).is_object());
  EXPECT_TRUE(value(vt::call(m.app, "media_store_path", {{"path", png}})).is_object());
}

TEST(MediaCommands, AFilledBoardSlotChecksTheFenceBeforeAndAfter) {
  MediaApp m;
  const std::string dir = vt::scratch_dir();
  vt::write_text(dir + "/board.json", R"({"identity":{"id":"board-1"},"rev":4})");
  m.host->shared->open_board = OpenBoard{dir + "/board.json", "board-1", 9};
  const auto store = [&](const json& fence) {
    json args = {{"base64", encode_base64(kPng)}};
    if (!fence.is_null()) args["fence"] = fence;
    return vt::call(m.app, "media_store_bytes", args);
  };
  const auto fence = [](std::string id, std::uint64_t epoch, std::uint64_t rev, std::string op) {
    return json{{"boardId", id}, {"boardEpoch", epoch}, {"expectedRevision", rev}, {"operationId", op}};
  };
  struct Case {
    json fence;
    const char* code;
  };
  const Case cases[] = {
      {nullptr, "media_fence_missing"},
      {fence(std::string(129, 'b'), 9, 4, "op"), "media_board_id_invalid"},
      {fence("board-1", 9, 4, "op 1"), "media_operation_id_invalid"},
      {fence("board-1", 0, 4, "op"), "media_board_epoch_invalid"},
      {fence("board-1", 8, 4, "op"), "media_board_activation_stale"},
      {fence("board-1", 9, 3, "op"), "media_board_revision_stale"},
  };
  for (const Case& c : cases) EXPECT_EQ(rejection(store(c.fence))["code"], c.code) << c.fence.dump();
  json ok = value(store(fence("board-1", 9, 4, "op")));
  EXPECT_EQ(ok["operationId"], "op");
  EXPECT_EQ(ok["boardFence"].dump(), R"({"boardId":"board-1","boardEpoch":9,"expectedRevision":4})");
  for (const char* board : {R"({"identity":{"id":"board-1"},"rev":1.5})", R"({"identity":{"id":"board-1"},"rev":-1})",
                            R"({"identity":{"id":"board-1"},"rev":9007199254740992})"}) {
    vt::write_text(dir + "/board.json", board);
    EXPECT_EQ(rejection(store(fence("board-1", 9, 4, "op")))["code"], "media_board_revision_invalid") << board;
  }
  vt::write_text(dir + "/board.json", R"({"identity":{"id":"board-1"}})");
  EXPECT_TRUE(value(store(fence("board-1", 9, 0, "op")))["deduplicated"].get<bool>());
}

TEST(MediaCommands, StorageOffAnswersItsSentence) {
  vt::FakeApp app;
  app.manage<MediaHost>(std::make_shared<MediaHost>(MediaHost::unavailable(
      kMediaUnavailableCode,
      "VanTrel could not open its runtime folder, so media storage is off for this session. Boards "
      "still work; new pictures, clips and documents cannot be stored.")));
  json r = rejection(vt::call(app, "media_asset_info", {{"assetRef", "sha256:" + std::string(64, 'a')}}));
  EXPECT_EQ(r["code"], "media_storage_unavailable");
  EXPECT_EQ(value(vt::call(app, "media_status"))["available"], false);
}
