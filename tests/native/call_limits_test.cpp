/*
 * Checks how large a command call may be and what the page is told when one is larger. The same
 * ceilings and sentences are read twice, once from the native functions and once from the JSON
 * handed to the bridge, so the two sides cannot drift apart. The last test covers how a command is
 * recognised from the first characters of a call, before its JSON is complete.
 */
#include "commands/call_limits.h"

#include <gtest/gtest.h>

#include "media/media_import.h"
#include "storage/save_copy.h"

using namespace vantrel;

TEST(CallLimits, EachLargeArgumentHasItsCeilingAndItsOwnRefusal) {
  // The largest call any command takes: the longest Base64 text a copy or the media store
  // accepts, with room for the other arguments.
  EXPECT_EQ(largest_call_bytes(), kMaxCopyBase64Chars + kCallArgumentsRoom);
  EXPECT_EQ(call_ceiling("media_store_bytes"), kBase64MaxChars - 1 + kCallArgumentsRoom);
  EXPECT_EQ(call_ceiling("save_bytes_copy"), kMaxCopyBase64Chars + kCallArgumentsRoom);
  // A command without a ceiling of its own, and an empty name, get the general one.
  EXPECT_EQ(call_ceiling("store_write_atomic"), largest_call_bytes());
  EXPECT_EQ(call_ceiling(""), largest_call_bytes());

  EXPECT_EQ(oversized_call_refusal("media_store_bytes"),
            json({{"code", "media_asset_too_large"},
                  {"sentence",
                   "That video is 513 MB and the limit for video is 512 MB. Above that the whole file has to "
                   "sit in memory to be shown, and the board stops responding."}}));
  EXPECT_EQ(oversized_call_refusal("save_bytes_copy"),
            "That file is larger than this app will copy, so nothing was written.");
  EXPECT_EQ(oversized_call_refusal("store_write"), "The page sent a command call larger than the native side accepts.");

  const json bridge = call_limits_for_bridge();
  EXPECT_EQ(bridge["ceiling"], largest_call_bytes());
  ASSERT_EQ(bridge["commands"].size(), 2u);
  EXPECT_EQ(bridge["commands"][0]["command"], "media_store_bytes");
  EXPECT_EQ(bridge["commands"][0]["key"], "base64");
  EXPECT_EQ(bridge["commands"][0]["maxChars"], 715827900u);
  EXPECT_EQ(bridge["commands"][0]["refusal"], oversized_call_refusal("media_store_bytes"));
}

TEST(CallLimits, TheCommandIsReadFromTheStartOfTheCallAlone) {
  struct Case {
    const char* head;
    std::optional<std::string> name;
  };
  // Most heads are cut off mid-call, so the name has to be found without parsing whole JSON. It
  // counts only as the first key, with no space before the brace, in lower case, without escapes
  // and with its closing quote present.
  for (const Case& c :
       {Case{R"({"name":"media_store_bytes","args":{"base64":"AAAA)", "media_store_bytes"},
        Case{R"({"name":"build_stamp")", "build_stamp"},
        Case{R"({"args":{},"name":"media_store_bytes"})", std::nullopt},
        Case{R"( {"name":"media_store_bytes")", std::nullopt},
        Case{R"({"name":"media\u005fstore_bytes")", std::nullopt}, Case{R"({"name":"Media_Store_Bytes")", std::nullopt},
        Case{R"({"name":"media_store_by)", std::nullopt}, Case{"", std::nullopt}})
    EXPECT_EQ(leading_command_name(c.head), c.name) << c.head;
}
