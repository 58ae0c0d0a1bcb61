// The JSON reader every file and page call goes through: values, key order, repeated keys,
// the depth cap and the reader's own words, at the sizes where a naive ordered insert failed.
#include "common/json_text.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "common/json_read.h"

using namespace vantrel;

namespace {

// An object of `n` keys "k0".."k{n-1}" with the values 0..n-1, then `tail` before the brace.
std::string keys_object(int n, const std::string& tail = "") {
  std::string s = "{";
  for (int i = 0; i < n; ++i) s += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return s + tail + "}";
}

}  // namespace

TEST(JsonText, ReadsEveryKindOfValueAndKeepsKeyOrder) {
  auto v = parse_json(R"({"z":1,"a":[true,false,null,-3,18446744073709551615,1.5e3,"s\u00e9"],"m":{"y":{},"b":[]}})");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->dump(), R"({"z":1,"a":[true,false,null,-3,18446744073709551615,1500.0,"sé"],"m":{"y":{},"b":[]}})");
  EXPECT_TRUE(v.value()["a"][4].is_number_unsigned());
  EXPECT_TRUE(v.value()["a"][3].is_number_integer());
  for (const char* scalar : {"7", "\"x\"", "null", " [ ] "}) EXPECT_TRUE(parse_json(scalar).ok()) << scalar;
}

TEST(JsonText, RepeatedKeysKeepTheFirstPlaceAndTheLastValueAndAreListedWithTheirPath) {
  // Small objects are searched directly and large ones through the index: both must agree.
  for (int n : {3, 47, 48, 49, 200}) {
    const std::string text = "{\"list\":[" + keys_object(n, ",\"k1\":\"again\"") +
                             "],\"k1\":0,\"deep\":{\"x\":" + keys_object(n, ",\"k0\":\"late\"") + "}}";
    std::vector<DuplicateKey> found;
    auto v = parse_json(text, {}, &found);
    ASSERT_TRUE(v.ok()) << v.error();
    const json& inner = v.value()["list"][0];
    EXPECT_EQ(inner.size(), static_cast<std::size_t>(n)) << n;
    EXPECT_EQ(inner.begin().key(), "k0") << n;
    EXPECT_EQ(std::next(inner.begin()).key(), "k1") << n;  // first place
    EXPECT_EQ(inner["k1"], "again") << n;                  // last value
    EXPECT_EQ(v.value()["deep"]["x"]["k0"], "late") << n;
    ASSERT_EQ(found.size(), 2u) << n;
    EXPECT_EQ(found[0].where, "/list/-");
    EXPECT_EQ(found[0].key, "k1");
    EXPECT_EQ(found[1].where, "/deep/x");
    EXPECT_EQ(found[1].key, "k0");
    // The same key in different objects is no repeat.
    EXPECT_EQ(v.value()["k1"], 0);

    auto refused = parse_json(text, {.refuse_duplicate_keys = true});
    ASSERT_FALSE(refused.ok()) << n;
    EXPECT_EQ(refused.error(), "duplicate field `k1`");
  }
  // The repeat of an outer key is found before one inside the value it names.
  auto outer_first = parse_json(R"({"a":1,"a":{"b":1,"b":2}})", {.refuse_duplicate_keys = true});
  EXPECT_EQ(outer_first.error(), "duplicate field `a`");
}

TEST(JsonText, LargeObjectsAndArraysAreReadWhole) {
  // 150,000 keys took seconds with an ordered insert; read here they must come back whole.
  const int n = 150000;
  std::vector<DuplicateKey> found;
  auto v = parse_json(keys_object(n, ",\"k149999\":-1"), {}, &found);
  ASSERT_TRUE(v.ok()) << v.error();
  ASSERT_EQ(v->size(), static_cast<std::size_t>(n));
  EXPECT_EQ(v.value()["k77777"], 77777);
  EXPECT_EQ(v.value()["k149999"], -1);
  EXPECT_EQ(std::prev(v->end()).key(), "k149999");
  ASSERT_EQ(found.size(), 1u);
  std::string array = "[";
  for (int i = 0; i < n; ++i) array += (i ? ",{\"i\":" : "{\"i\":") + std::to_string(i) + "}";
  auto a = parse_json(array + "]");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value()[n - 1]["i"], n - 1);
}

TEST(JsonText, DepthCapAndSyntaxErrorsAreRefusedInTheReadersWords) {
  EXPECT_TRUE(parse_json("[[[1]]]", {.depth_cap = 3}).ok());
  EXPECT_EQ(parse_json("[[[[1]]]]", {.depth_cap = 3}).error(), "nesting deeper than 3 levels");
  EXPECT_EQ(parse_json(std::string(1000000, '['), {}).error(), "nesting deeper than 512 levels");
  EXPECT_EQ(parse_json(std::string(1000000, '{')).error().find("parse error at line 1, column 2: syntax error"), 0u);
  EXPECT_TRUE(parse_json(R"(["[[[[[[", {"k[[[[": "\"[[[["}])", {.depth_cap = 2}).ok());
  const struct {
    const char* text;
    const char* starts;
  } bad[] = {{"", "syntax error"},         {"{\"a\":}", "syntax error"}, {"[1,]", "syntax error"},
             {"{} x", "syntax error"},     {"1e999", "number overflow"}, {"\"\\ud800\"", "syntax error"},
             {"{\"a\" 1}", "syntax error"}};
  for (const auto& b : bad) {
    auto r = parse_json(b.text);
    ASSERT_FALSE(r.ok()) << b.text;
    EXPECT_NE(r.error().find(b.starts), std::string::npos) << b.text << ": " << r.error();
    EXPECT_EQ(r.error().find("[json.exception"), std::string::npos) << r.error();
  }
  // The capped reader of peers and files answers nothing for all of these.
  EXPECT_FALSE(parse_json_capped("[[[[1]]]]", 3).has_value());
  EXPECT_TRUE(parse_json_capped(R"({"a":[1]})", 2).has_value());
}
