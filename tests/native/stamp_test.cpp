#include "host/stamp.h"

#include <gtest/gtest.h>

#include <regex>

#include "test_support.h"

using namespace vantrel;

TEST(BuildStamp, HashFileIsSha256InLowercaseHex) {
  std::string dir = vt::scratch_dir();
  vt::write_text(dir + "/abc", "abc");
  // The published SHA-256 test value for these three bytes, so an error in the algorithm or in the
  // hex digits shows here.
  EXPECT_EQ(hash_file(dir + "/abc").value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  vt::write_text(dir + "/empty", "");
  // An empty file has a digest of its own and is not an error.
  EXPECT_EQ(hash_file(dir + "/empty").value(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // More than one 64 KiB chunk.
  vt::write_text(dir + "/big", std::string(200000, 'a'));
  // 200,000 bytes are three full chunks and 3,392 bytes more, so the last read is a short one.
  EXPECT_EQ(hash_file(dir + "/big").value().size(), 64u);
  auto missing = hash_file(dir + "/missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ExecutableError::Kind::Unreadable);
  EXPECT_EQ(executable_error_text(missing.error()),
            "This build could not read its own executable at " + dir +
                "/missing to fingerprint it (No such file or directory). The source-tree stamp below still identifies "
                "the build.");
}

TEST(BuildStamp, JsonKeysOrderAndDisplay) {
  const std::string digest(64, 'c');
  const std::string line = build_stamp_json(Result<std::string, ExecutableError>(digest));
  // The stamp must stay on one line and compact, with no space after a colon.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find(": "), std::string::npos);
  json v = json::parse(line);
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  // The order is part of the format. The json type has to keep insertion order for this to hold:
  // sorted keys would put display first.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "sourceTreeHash", "frozen", "product", "executableSha256",
                                            "executableError", "display"}));
  EXPECT_EQ(v["version"], "1.1.0");
  EXPECT_EQ(v["frozen"], true);
  EXPECT_EQ(v["product"], "Vantrel");
  EXPECT_EQ(v["executableSha256"], digest);
  EXPECT_TRUE(v["executableError"].is_null());
  const std::string src = v["sourceTreeHash"];
  EXPECT_TRUE(std::regex_match(src, std::regex("[0-9a-f]{64}")));
  // The display shortens both digests to their first eight characters, so 64 times 'c' shows as
  // cccccccc.
  EXPECT_EQ(v["display"], "Vantrel 1.1.0 \u00b7 src " + src.substr(0, 8) + " \u00b7 exe cccccccc");
}

TEST(BuildStamp, UnreadableExecutableKeepsTheLineValidJson) {
  // A path with a backslash, a quote, control characters and bytes that are not UTF-8.
  const std::string path = "/tmp/we\\ird \"name\"\t\x01\xFF/vantrel";
  const std::string line = build_stamp_json(Result<std::string, ExecutableError>(
      err(ExecutableError{ExecutableError::Kind::Unreadable, path, "Permission denied"})));
  // JSON allows no raw control characters inside a string, so both must have been written as
  // escapes.
  EXPECT_EQ(line.find('\t'), std::string::npos);
  EXPECT_EQ(line.find('\x01'), std::string::npos);
  json v = json::parse(line);  // throws when the line is not JSON
  EXPECT_TRUE(v["executableSha256"].is_null());
  const std::string e = v["executableError"];
  // Parsing gives the tab and the \x01 back unchanged, while the byte 0xFF, which cannot occur in
  // UTF-8, has become U+FFFD, the bytes EF BF BD.
  EXPECT_NE(e.find("/tmp/we\\ird \"name\"\t\x01\xEF\xBF\xBD/vantrel to fingerprint it (Permission denied)"),
            std::string::npos)
      << e;
  const std::string display = v["display"];
  EXPECT_TRUE(display.ends_with(" \u00b7 exe unreadable")) << display;
}

TEST(BuildStamp, StepMessage) {
  EXPECT_EQ(build_stamp_message(Result<std::string, ExecutableError>(std::string(64, 'e'))),
            std::string("Vantrel 1.1.0 source-tree ") + kSourceTreeHash + " executable " + std::string(64, 'e'));
  // With no path known, the sentence carries only the system's reason, here "gone".
  const std::string m = build_stamp_message(
      Result<std::string, ExecutableError>(err(ExecutableError{ExecutableError::Kind::CannotLocate, "", "gone"})));
  EXPECT_NE(m.find(" executable unreadable \u2014 This build cannot identify its own executable, because the operating "
                   "system would not report its path (gone)."),
            std::string::npos)
      << m;
}

TEST(BuildStamp, OwnExecutableIsTheTestBinary) {
  auto path = own_executable_path();
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(hash_own_executable().value(), hash_file(path.value()).value());
}

// A test host that stands in for the app answers the app's stamp, not its own.
TEST(BuildStamp, StandInExecutableIsFingerprintedInPlaceOfTheRunningOne) {
  std::string dir = vt::shared_scratch_dir();
  VT_IN_FRESH_PROCESS([&] {
    vt::Problems p;
    vt::write_text(dir + "/app", "abc");
    fingerprint_executable_at(dir + "/app");
    p.equal(own_executable_path().value(), dir + "/app", "path");
    const json stamp = json::parse(build_stamp_json());
    p.equal(stamp["executableSha256"].get<std::string>(),
            std::string("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"), "digest");
    fingerprint_executable_at(dir + "/gone");
    p.check(json::parse(build_stamp_json())["executableSha256"].is_null(), "a missing stand-in is unreadable");
    return p.text;
  });
}
