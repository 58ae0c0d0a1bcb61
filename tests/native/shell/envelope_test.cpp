// The bridge's wire format: calls read from the page, answers and events written to it.
#include "shell/envelope.h"

#include <gtest/gtest.h>

#include <string>

#include "commands/call_limits.h"
#include "shell/bridge_script.h"

namespace vantrel::shell {
namespace {

TEST(BridgeScript, CarriesTheCallCeilingsSoTheBridgeRefusesBeforeSending) {
  const std::string script = bridge_script("");
  EXPECT_EQ(script.find("null /* call limits */"), std::string::npos);
  json limits = call_limits_for_bridge();
  limits["refusal"] = limits["refusal"].dump();
  for (json& c : limits["commands"]) c["refusal"] = c["refusal"].dump();
  EXPECT_NE(script.find("var limits = " + limits.dump(-1, ' ', true) + ";"), std::string::npos);
}

TEST(PageCall, ReadsNameAndArguments) {
  auto call = parse_page_call(R"({"name":"store_read","args":{"name":"a.json","n":[1,{"x":null}]}})");
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call->name, "store_read");
  EXPECT_EQ(call->args.dump(), R"({"name":"a.json","n":[1,{"x":null}]})") << "key order is kept";
}

TEST(PageCall, MissingOrNullArgumentsAreAnEmptyObject) {
  for (const char* text : {R"({"name":"build_stamp"})", R"({"name":"build_stamp","args":null})"}) {
    auto call = parse_page_call(text);
    ASSERT_TRUE(call.ok()) << text;
    EXPECT_TRUE(call->args.is_object());
    EXPECT_TRUE(call->args.empty());
  }
}

TEST(PageCall, RefusesWhatIsNotACall) {
  const std::string unreadable = "The page sent a command call the native side could not read.";
  const struct {
    const char* text;
    std::string why;
  } cases[] = {
      {"", unreadable},
      {"not json", unreadable},
      {"[1,2]", unreadable},
      {R"({"args":{}})", unreadable},
      {R"({"name":7})", unreadable},
      {R"({"name":"x","args":[1]})", "command x takes its arguments as one JSON object"},
      {R"({"name":"x","args":"a"})", "command x takes its arguments as one JSON object"},
  };
  for (const auto& c : cases) {
    auto call = parse_page_call(c.text);
    ASSERT_FALSE(call.ok()) << c.text;
    EXPECT_EQ(call.error(), c.why) << c.text;
  }
}

TEST(PageCall, LoneSurrogatesBecomeReplacementCharacters) {
  // JSON.stringify writes half a surrogate pair as an escape; the call must still arrive.
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    const char* escaped;  // as it stands between the quotes of the detail
    std::string text;     // what the command reads
  } cases[] = {
      {R"(a\ud800b)", "a" + fffd + "b"},                     // a high half alone
      {R"(\udc00)", fffd},                                   // a low half alone
      {R"(x\uDBFF)", "x" + fffd},                            // a high half at the end
      {R"(\udc00\ud800)", fffd + fffd},                      // a pair the wrong way round
      {R"(\ud800\ud83d\ude00)", fffd + "\xF0\x9F\x98\x80"},  // a lone half, then a whole pair
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},               // a whole pair is kept
      {R"(\\ud800)", "\\ud800"},                             // an escaped backslash, then letters
      {R"(\"\ud800\")", "\"" + fffd + "\""},
  };
  for (const auto& c : cases) {
    const std::string text =
        std::string(R"({"name":"log_page_problem","args":{"kind":"error","detail":")") + c.escaped + R"("}})";
    auto call = parse_page_call(text);
    ASSERT_TRUE(call.ok()) << c.escaped;
    EXPECT_EQ(call->args["detail"], c.text) << c.escaped;
  }
  // In keys and in the command's name as well; escapes outside strings are not touched.
  auto call = parse_page_call(R"({"name":"x\udfff","args":{"\ud800":[1, "\ud801"]}})");
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call->name, "x" + fffd);
  EXPECT_EQ(call->args.dump(), "{\"" + fffd + "\":[1,\"" + fffd + "\"]}");
  EXPECT_FALSE(parse_page_call(R"({"name":"x"} \ud800)").ok());
}

TEST(PageCall, DeepNestingIsRefusedBeforeParsing) {
  const int deep = 100000;  // would overflow the stack of a recursive parser
  std::string text = R"({"name":"x","args":{"a":)" + std::string(deep, '[') + std::string(deep, ']') + "}}";
  auto call = parse_page_call(text);
  ASSERT_FALSE(call.ok());
  EXPECT_EQ(call.error(), "The page sent a command call the native side could not read.");
}

TEST(PageCall, AKeyGivenTwiceIsRefusedNotRunWithEitherValue) {
  const struct {
    std::string text;
    std::string key;
  } cases[] = {
      {R"({"name":"store_write","args":{"name":"a.json","text":"x","name":"shell.log"}})", "name"},
      {R"({"name":"build_stamp","name":"quit_application"})", "name"},
      {R"({"name":"x","args":{"list":[{"k":1,"k":2}]}})", "k"},
      // Past the size where objects are searched through an index.
      {"{\"name\":\"x\",\"args\":{" +
           [] {
             std::string keys;
             for (int i = 0; i < 60; ++i) keys += "\"k" + std::to_string(i) + "\":1,";
             return keys;
           }() +
           "\"k7\":2}}",
       "k7"},
  };
  for (const auto& c : cases) {
    auto call = parse_page_call(c.text);
    ASSERT_FALSE(call.ok()) << c.text;
    EXPECT_EQ(call.error(), "The page sent a command call that names the key \"" + c.key +
                                "\" twice in one object, so it was not run.");
  }
  // One key in many objects is no repeat.
  EXPECT_TRUE(parse_page_call(R"({"name":"x","args":{"a":{"name":1},"b":[{"name":2},{"name":3}]}})").ok());
}

TEST(PageCall, ACallOf150000KeysIsReadWholeInOrder) {
  std::string text = R"({"name":"build_stamp","args":{)";
  for (int i = 0; i < 150000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  auto call = parse_page_call(text + "}}");
  ASSERT_TRUE(call.ok()) << call.error();
  ASSERT_EQ(call->args.size(), 150000u);
  EXPECT_EQ(call->args.begin().key(), "k0");
  EXPECT_EQ(call->args["k149999"], 149999);
}

TEST(ReplyEnvelope, HeavyAnswersAreToldFromLightOnesWithoutWritingThem) {
  const std::size_t limit = kHeavyCallBytes;
  json wide = json::object();
  for (int i = 0; i < 20000; ++i) wide["key" + std::to_string(i)] = i;
  json long_list = json::array();
  for (int i = 0; i < 200000; ++i) long_list.push_back(nullptr);
  const struct {
    Answer answer;
    bool heavy;
  } cases[] = {
      {Answer::of(nullptr), false},
      {Answer::of(std::string(1000, 'a')), false},
      {Answer::of(std::string(limit + 1, 'a')), true},
      {Answer::of(json{{"text", std::string(limit, 'b')}}), true},
      {Answer::of(wide), true},
      {Answer::of(long_list), true},
      {Answer::of(json::array({std::string(limit / 2, 'c')})), false},
      {Answer::refuse(std::string(limit * 2, 'r')), true},
      {Answer::of_bytes(std::vector<unsigned char>(1000)), false},
      {Answer::of_bytes(std::vector<unsigned char>(limit)), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_heavy_answer(c.answer, limit), c.heavy) << reply_envelope(c.answer).substr(0, 60);
    // The estimate never calls heavy what is well below the limit, nor light what is well above.
    const std::size_t real = reply_envelope(c.answer).size();
    if (real > limit * 2) {
      EXPECT_TRUE(c.heavy);
    }
    if (real < limit / 2) {
      EXPECT_FALSE(c.heavy);
    }
  }
}

TEST(ReplyEnvelope, ValueBytesAndRefusals) {
  EXPECT_EQ(reply_envelope(Answer::of(nullptr)), R"({"ok":true,"value":null})");
  EXPECT_EQ(reply_envelope(Answer::of(json{{"b", 1}, {"a", "x"}})), R"({"ok":true,"value":{"b":1,"a":"x"}})");
  EXPECT_EQ(reply_envelope(Answer::of_bytes({0x00, 0x01, 0xfe, 0xff})), R"({"ok":true,"bytes":"AAH+/w=="})");
  EXPECT_EQ(reply_envelope(Answer::of_bytes({})), R"({"ok":true,"bytes":""})");
  EXPECT_EQ(reply_envelope(Answer::refuse("Command nope not found")),
            R"({"ok":false,"error":"Command nope not found"})");
  EXPECT_EQ(reply_envelope(
                Answer::refuse(json{{"code", "quit-in-progress"}, {"sentence", "Vantrel is already shutting down."}})),
            R"({"ok":false,"error":{"code":"quit-in-progress","sentence":"Vantrel is already shutting down."}})");
}

TEST(ReplyEnvelope, JsonWrittenOutAlreadyIsWrappedAsItIs) {
  const std::string rows = R"([["b.vantrel.json","{\n  \"a\": 1\n}\n",1700000000000],["x",null,null]])";
  const std::string want = R"({"ok":true,"value":)" + rows + "}";
  const Answer answer = Answer::of_json_text(rows);
  EXPECT_EQ(reply_envelope(answer), want);
  EXPECT_EQ(reply_envelope(Answer::of_json_text(rows)), want);  // moved in and wrapped in place
  EXPECT_EQ(reply_envelope(Answer::of(json::parse(rows))), want);
}

TEST(ReplyEnvelope, TextThatIsNotUtf8IsRepairedNotRefused) {
  const std::string envelope =
      reply_envelope(Answer::of(std::string("a\xff"
                                            "b")));
  EXPECT_EQ(envelope,
            "{\"ok\":true,\"value\":\"a\xEF\xBF\xBD"
            "b\"}");
}

// A frame as the page's bridge builds it: the header's length, the header, the bytes.
std::string frame_of(const std::string& header, const std::string& bytes) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((header.size() >> (8 * i)) & 0xff));
  return out + header + bytes;
}

// The value an answer frame stands for, put back together as the page's bridge does.
json value_of_frame(const std::string& frame) {
  std::size_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<std::size_t>(static_cast<unsigned char>(frame[i])) << (8 * i);
  json head = json::parse(frame.substr(4, n));
  json value = head["value"];
  for (const auto& t : head["texts"]) {
    json* at = &value;
    for (const auto& key : t[0]) at = key.is_string() ? &(*at)[key.get<std::string>()] : &(*at)[key.get<std::size_t>()];
    *at = frame.substr(4 + n + t[1].get<std::size_t>(), t[2].get<std::size_t>());
  }
  return value;
}

TEST(Frames, ACallFrameCarriesOneArgumentAsTheTextOfItsBytes) {
  const std::string text = "{\n  \"t\": \"\u00e9 \\\" \u2028\"\n}\n" + std::string(100000, 'x');
  auto call = parse_framed_call(frame_of(
      R"({"name":"store_write_atomic","args":{"name":"b.vantrel.json","kind":"document"},"text":"text"})", text));
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_EQ(call->name, "store_write_atomic");
  EXPECT_EQ(call->args["text"], text) << "the bytes arrive exactly, escapes and all";
  EXPECT_EQ(call->args["name"], "b.vantrel.json");
  // bytes that are not UTF-8 are repaired as a JSON call's text would be, never refused
  auto bad = parse_framed_call(frame_of(R"({"name":"x","args":{},"text":"t"})",
                                        "a\xff"
                                        "b"));
  ASSERT_TRUE(bad.ok());
  EXPECT_EQ(bad->args["t"],
            "a\xEF\xBF\xBD"
            "b");
}

TEST(Frames, ACallFrameCarriesABase64ArgumentAsTheBytesThemselves) {
  std::string bytes = "\x89PNG\r\n\x1a\n";
  bytes += std::string("\0\xff\xfe", 3) + std::string(100000, '\x80');
  auto call = parse_framed_call(
      frame_of(R"({"name":"media_store_bytes","args":{"declaredMime":null},"bytes":"base64"})", bytes));
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_TRUE(is_base64_arg(call->args["base64"]));
  Base64Arg arg = take_base64_arg(call->args, "base64");
  EXPECT_FALSE(arg.is_text);
  EXPECT_EQ(arg.data, bytes) << "not repaired, not encoded: exactly the bytes";
  EXPECT_EQ(arg.byte_length(), bytes.size());
  // a text call's Base64 stays a text
  json args = {{"base64", "aGk="}};
  Base64Arg text = take_base64_arg(args, "base64");
  EXPECT_TRUE(text.is_text);
  EXPECT_EQ(text.data, "aGk=");
  // a header naming both kinds, or bytes under a key that is not a string, is no call
  for (const char* header : {R"({"name":"x","args":{},"text":"t","bytes":"b"})", R"({"name":"x","args":{},"bytes":1})"})
    EXPECT_FALSE(parse_framed_call(frame_of(header, "abc")).ok()) << header;
  // what a page could send as text in the same shape is taken as the bytes it holds
  for (const json& v : {json("x"), json{{"bytes", "x"}}}) EXPECT_TRUE(is_base64_arg(v)) << v;
  for (const json& v : {json(1), json{{"bytes", 1}}, json{{"bytes", "x"}, {"more", 1}}, json::array()})
    EXPECT_FALSE(is_base64_arg(v)) << v;
}

TEST(Frames, FramesThatAreNotCallsAreRefusedWithTheCallSentence) {
  const std::string unreadable = "The page sent a command call the native side could not read.";
  const std::string good = R"({"name":"x","args":{},"text":"t"})";
  std::string longer = frame_of(good, "abc");
  longer[0] = static_cast<char>(0xff);  // a header longer than the frame
  for (const std::string& frame : {std::string(), std::string("\x05\x00"), longer,
                                   frame_of(R"({"name":"x","args":{}})", "abc"),  // names no argument
                                   frame_of(R"({"name":"x","args":{},"text":7})", "abc"), frame_of("[1]", "abc")}) {
    auto call = parse_framed_call(frame);
    ASSERT_FALSE(call.ok());
    EXPECT_EQ(call.error(), unreadable);
  }
  // the header's own faults are told as a call text's are
  auto twice = parse_framed_call(frame_of(R"({"name":"x","args":{"a":1,"a":2},"text":"t"})", "abc"));
  ASSERT_FALSE(twice.ok());
  EXPECT_NE(twice.error().find("twice"), std::string::npos);
}

TEST(Frames, AnAnswerWithLongTextsTravelsAsAFrameThatGivesBackTheValue) {
  const std::string board(kFramedTextBytes, 'b');
  const json rows = json::array({json::array({"b.vantrel.json", board, 1700000000000, "sha256:x"}),
                                 json::array({"vantrel-state.json", "{}", nullptr, "sha256:y"})});
  Answer answer = Answer::of(json{{"rows", rows}, {"__proto__", std::string(kFramedTextBytes + 1, 'p')}, {"n", 2}});
  auto frame = framed_reply(answer);
  ASSERT_TRUE(frame);
  EXPECT_EQ(value_of_frame(*frame),
            (json{{"rows", rows}, {"__proto__", std::string(kFramedTextBytes + 1, 'p')}, {"n", 2}}));
  EXPECT_LT(frame->size(), board.size() + kFramedTextBytes + 400) << "each text is in the frame once, unescaped";
  // a long text that is not UTF-8 arrives repaired
  Answer bad = Answer::of(std::string(kFramedTextBytes, 'a') + "\xff");
  EXPECT_EQ(value_of_frame(*framed_reply(bad)), std::string(kFramedTextBytes, 'a') + "\xEF\xBF\xBD");
  // short texts, bytes and refusals stay envelopes, the answer untouched
  for (Answer a : {Answer::of(json{{"t", std::string(kFramedTextBytes - 1, 's')}}), Answer::of_bytes({1, 2}),
                   Answer::refuse(board)}) {
    const std::string before = reply_envelope(a);
    EXPECT_FALSE(framed_reply(a));
    EXPECT_EQ(reply_envelope(a), before);
  }
}

TEST(EventDelivery, NameAndPayloadTravelAsStringLiterals) {
  EXPECT_EQ(event_delivery_script("quit_requested", nullptr),
            R"(window.__VANTREL_BRIDGE__&&window.__VANTREL_BRIDGE__.__deliver("quit_requested","null");)");
  // Quotes, line separators and a "__proto__" key cannot break out of the literal or reach the
  // prototype: the payload is JSON text parsed by the bridge.
  const std::string script = event_delivery_script("e\"v", json{{"__proto__", 1}, {"t", "a\"b\u2028</script>"}});
  EXPECT_EQ(script,
            "window.__VANTREL_BRIDGE__&&window.__VANTREL_BRIDGE__.__deliver(\"e\\\"v\","
            "\"{\\\"__proto__\\\":1,\\\"t\\\":\\\"a\\\\\\\"b\\u2028</script>\\\"}\");");
}

}  // namespace
}  // namespace vantrel::shell
