/*
 * Feeds literal byte strings and JSON values to the text and JSON helpers and compares the answers
 * with results written beside them. The tests share no state and can run in any order. UTF-8
 * repair is checked first on plain strings and then through whole JSON trees; parsing is checked
 * at its limits, by nesting depth and by number width. The last test also ties the wording for a
 * wrong JSON value to the refusal text of the board reader.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <optional>

#include "common/json_read.h"
#include "storage/board_identity.h"

using namespace vantrel;

// E2 82 is a correct start of a three-byte character, so it counts as one stretch. ED A0 can never
// begin a character, so ED, A0 and 80 each get their own U+FFFD.
TEST(Text, LossyReplacesEachInvalidStretchOnce) {
  struct Case {
    std::string in, out;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // The FF row splits its literal because a hex escape takes in every hex digit that follows, and
  // b is one.
  for (const Case& c : {
           Case{"plain", "plain"},
           Case{"caf\xC3\xA9", "caf\xC3\xA9"},
           Case{"a\xFF"
                "b",
                "a" + fffd + "b"},
           Case{"\xC3", fffd},                                   // truncated two-byte sequence
           Case{"\xE2\x82", fffd},                               // truncated three-byte sequence: one stretch
           Case{"\xED\xA0\x80", fffd + fffd + fffd},             // an encoded surrogate is three stretches
           Case{"\xC0\xAF", fffd + fffd},                        // overlong
           Case{"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
           Case{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
       }) {
    EXPECT_EQ(text::lossy_utf8(c.in), c.out) << c.in;
    // A row is valid exactly when repair leaves it unchanged, so the table needs no third column.
    EXPECT_EQ(text::is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Text, TrimTakesUnicodeWhiteSpaceFromBothEnds) {
  EXPECT_EQ(text::trim("  \t\n/a b\r\n "), "/a b");
  EXPECT_EQ(text::trim("\xE3\x80\x80x\xC2\xA0"), "x");  // ideographic space, no-break space
  EXPECT_EQ(text::trim("\xE2\x80\xA8"), "");            // line separator alone
  EXPECT_EQ(text::trim("x\xFF"), "x\xFF");              // invalid bytes are not white space
  EXPECT_EQ(text::trim(""), "");
}

TEST(JsonRead, DepthCapRefusesDeepNestingButNotBracketsInStrings) {
  EXPECT_TRUE(parse_json_capped("[[[1]]]", 3).has_value());
  EXPECT_FALSE(parse_json_capped("[[[[1]]]]", 3).has_value());
  // The second string starts with an escaped quote. A scan that took it for the end of the string
  // would count the four brackets behind it and pass the cap of 2.
  EXPECT_TRUE(parse_json_capped(R"(["[[[[[[", "\"[[[["])", 2).has_value());
  EXPECT_FALSE(parse_json_capped(std::string(100000, '['), 64).has_value());
  EXPECT_FALSE(parse_json_capped("{nope", 8).has_value());
}

TEST(JsonRead, LoneSurrogateEscapesAreReplacedOnlyWhenThereAreAny) {
  // No value means nothing had to change. Here the surrogate pair is whole, and the doubled
  // backslash makes the next ud800 plain letters.
  EXPECT_FALSE(replace_lone_surrogate_escapes(R"({"a":"\ud83d\ude00 \\ud800 \u00e9"})").has_value());
  EXPECT_FALSE(replace_lone_surrogate_escapes("").has_value());
  EXPECT_EQ(replace_lone_surrogate_escapes(R"(["\ud800","\\","\udc00x"])").value(), R"(["\ufffd","\\","\ufffdx"])");
  // An escape cut short is left for the reader to refuse.
  EXPECT_FALSE(replace_lone_surrogate_escapes(R"(["\ud8)").has_value());
}

TEST(JsonRead, MakeStringsValidFixesValuesAndKeys) {
  json v = json::object();
  v["ok"] = "fine";
  v["bad\xFF"] = json::array({"x\xC3", 1, json::object({{"deep", "\xED\xA0\x80"}})});
  make_strings_valid(v);
  const std::string out = v.dump();  // throws on invalid UTF-8; must not now
  EXPECT_NE(out.find("bad\xEF\xBF\xBD"), std::string::npos);
  EXPECT_EQ(v["ok"], "fine");

  // A large object with keys that repair to the same text: one member, the later value, the
  // earlier place; every other member kept in order.
  std::optional<json> big = json::object();
  // Appending to the container skips the key lookup, so keys ending in FF and FE can both go in
  // before repair makes them equal.
  json::object_t::Container& members = big->get_ref<json::object_t&>();
  members.reserve(100002);
  members.emplace_back("a\xFF", 1);
  for (int i = 0; i < 100000; ++i) members.emplace_back("k" + std::to_string(i), i);
  members.emplace_back("a\xFE", 2);
  ASSERT_TRUE(big.has_value());
  make_strings_valid(*big);
  // 1 + 100000 + 1 members go in and two become one.
  ASSERT_EQ(big->size(), 100001u);
  EXPECT_EQ(big->begin().key(), "a\xEF\xBF\xBD");
  EXPECT_EQ(big->begin().value(), 2);
  EXPECT_EQ(std::next(big->begin()).key(), "k0");
  EXPECT_EQ((*big)["k99999"], 99999);
}

TEST(Text, DecimalNumbersAreDigitsWithOneOptionalPlusWithinTheirWidth) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> decimal;
    std::optional<std::uint16_t> u16;
  };
  const std::optional<std::uint64_t> none;
  const Case cases[] = {
      {"0", 0, 0},
      {"+80", 80, 80},
      {"00080", 80, 80},
      {"000080", 80, std::nullopt},  // six digits: not a port however small
      {"65535", 65535, 65535},
      {"65536", 65536, std::nullopt},
      {"18446744073709551615", UINT64_MAX, std::nullopt},
      {"18446744073709551616", none, std::nullopt},
      {"", none, std::nullopt},
      {"+", none, std::nullopt},
      {"++1", none, std::nullopt},
      {"-1", none, std::nullopt},
      {" 1", none, std::nullopt},
      {"1 ", none, std::nullopt},
      {"0x10", none, std::nullopt},
      {"1e3", none, std::nullopt},
      {"\u0663", none, std::nullopt},  // an Arabic-Indic three
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::parse_decimal(c.text), c.decimal) << '"' << c.text << '"';
    EXPECT_EQ(text::parse_u16(c.text), c.u16) << '"' << c.text << '"';
  }
  // Unlike parse_decimal, this takes no plus sign, and it needs at least one digit.
  EXPECT_TRUE(text::is_decimal_digits("0123"));
  for (const char* not_digits : {"", "+1", "1a", " 1"}) EXPECT_FALSE(text::is_decimal_digits(not_digits)) << not_digits;
}

TEST(Text, AsciiCaseFoldsOnlyAsciiLetters) {
  EXPECT_EQ(text::ascii_lower("Content-LENGTH"), "content-length");
  EXPECT_EQ(text::ascii_lower("\xC3\x89t\xC3\xA9"), "\xC3\x89t\xC3\xA9");  // "Été" keeps its bytes
  EXPECT_TRUE(text::ascii_iequals("HTTPS://", "https://"));
  EXPECT_FALSE(text::ascii_iequals("https:/", "https://"));
  // These are the two cases of one letter, but their bytes lie outside ASCII, so they stay
  // different.
  EXPECT_FALSE(text::ascii_iequals("\xC3\x89", "\xC3\xA9"));
}

TEST(JsonRead, AWrongValueIsNamedOneWayEverywhereAndLongTextIsCut) {
  // 79 letters and the byte C3 make 80 bytes; the orphaned C3 becomes U+FFFD and the ellipsis
  // follows it.
  const std::string long_text = std::string(79, 'a') + "\xC3\xA9" + "tail";  // the cut falls inside the é
  const std::pair<json, std::string> cases[] = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {-5, "integer `-5`"},
      {5u, "integer `5`"},
      {1.5, "floating point `1.5`"},
      {"x", "string \"x\""},
      {long_text, "string \"" + std::string(79, 'a') + "\xEF\xBF\xBD\xE2\x80\xA6\""},
      {json::array({1}), "sequence"},
      {json::object(), "map"},
  };
  for (const auto& [value, words] : cases) EXPECT_EQ(describe_json_value(value), words) << value.dump();
  // The board's own reader names a wrong value as the window's argument check does.
  EXPECT_EQ(verify_board_text("{\"identity\": 5}").reason,
            "That file's board identity is malformed (invalid type: integer `5`, expected an envelope object), so it "
            "cannot be opened.");
}
