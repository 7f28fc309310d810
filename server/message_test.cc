/*
 * Pins down both directions of the JSON-RPC text: which inputs `deserialize_incoming` takes and
 * what it makes of them, and the exact bytes `serialize_outgoing` writes. The tables of cases are
 * walked with `SCOPED_TRACE`, so that a failure points to its row. A further test feeds in random
 * texts from a fixed seed and counts how many are taken for messages.
 */
#include "server/message.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace ostrivel::server {
namespace {

// Arrays one inside the other: `nested(3)` is `[[[]]]`.
std::string nested(int levels) {
  return std::string(static_cast<size_t>(levels), '[') +
         std::string(static_cast<size_t>(levels), ']');
}

TEST(DeserializeIncomingTest, MapsBothFormsAndRefusesEverythingElse) {
  struct Case {
    std::string text;
    std::optional<Incoming> want;
  };
  // A default `Json` is null, which is what `params` holds when the message has none.
  const Json kNull;
  // Some rows rest on rules that are easy to miss. The `jsonrpc` member is skipped like any
  // unknown one, so "1.0" or its absence passes. An id of any type but null is kept, and integers
  // at both ends of the 64-bit range keep their exact value. Inside `params` the last of two equal
  // names wins, whereas a repeated `id`, `method` or `params` of the message itself refuses it,
  // even when the first was null.
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", Incoming{Json(1), "ping", kNull}},
      {R"({"method":"m","params":{"b":1,"a":2},"id":"x"})",
       Incoming{Json("x"), "m", Json::parse(R"({"a":2,"b":1})")}},
      {R"({"method":"m","jsonrpc":"1.0"})", Incoming{std::nullopt, "m", kNull}},
      {R"({"method":"m","extra":[[[{"deep":true}]]],"x":null})",
       Incoming{std::nullopt, "m", kNull}},
      {R"({"id":null,"method":"m"})", Incoming{std::nullopt, "m", kNull}},
      {R"({"id":true,"method":"m"})", Incoming{Json(true), "m", kNull}},
      {R"({"id":[1,{"z":0,"a":1}],"method":"m"})",
       Incoming{Json::parse(R"([1,{"a":1,"z":0}])"), "m", kNull}},
      {R"({"id":-9223372036854775808,"method":"m"})", Incoming{Json(INT64_MIN), "m", kNull}},
      {R"({"id":18446744073709551615,"method":"m"})", Incoming{Json(UINT64_MAX), "m", kNull}},
      {R"({"method":"m","params":{"a":1,"a":2}})",
       Incoming{std::nullopt, "m", Json::parse(R"({"a":2})")}},
      {" \t\r\n{\"method\":\"m\"}\n ", Incoming{std::nullopt, "m", kNull}},
      {R"([7,"ping"])", Incoming{Json(7), "ping", kNull}},
      {R"([null,"m",[1]])", Incoming{std::nullopt, "m", Json::parse("[1]")}},
      {R"(["s","m",{"k":"v"}])", Incoming{Json("s"), "m", Json::parse(R"({"k":"v"})")}},
      // Not messages.
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"nul", std::nullopt},
      {"5", std::nullopt},
      {R"("ping")", std::nullopt},
      {R"({"method":"m"} x)", std::nullopt},
      {R"({"method":"m"}{"method":"m"})", std::nullopt},
      {R"({"id":1})", std::nullopt},
      {R"({"method":5})", std::nullopt},
      {R"({"method":null})", std::nullopt},
      {R"({"method":["m"]})", std::nullopt},
      {R"({"method":{"a":1}})", std::nullopt},
      {R"({"method":"m","method":"m"})", std::nullopt},
      {R"({"id":null,"id":1,"method":"m"})", std::nullopt},
      {R"({"id":1,"method":"m","params":1,"params":2})", std::nullopt},
      {"\xEF\xBB\xBF{\"method\":\"m\"}", std::nullopt},
      {R"({"method":"m",})", std::nullopt},
      {R"({"method":"m" // c
})",
       std::nullopt},
      {"[]", std::nullopt},
      {R"(["m"])", std::nullopt},
      {R"([1,"m",null,4])", std::nullopt},
      {R"([1,2])", std::nullopt},
      {R"([1,["m"]])", std::nullopt},
      {R"([{"id":1,"method":"a"},{"id":2,"method":"b"}])", std::nullopt},
      {R"({"method":"m","params":NaN})", std::nullopt},
  };
  // The refused rows fail at different points: `5` as a bare scalar, `["m"]` at its closing
  // bracket for having fewer than two elements, `[1,"m",null,4]` at the fourth value, and
  // `{"id":1}` only in `finish`. A batch is read as the array form, so its first object becomes
  // the id and its second is refused for standing where the method belongs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(deserialize_incoming(c.text), c.want);
  }
}

TEST(DeserializeIncomingTest, UnpairedSurrogateEscapesReadAsReplacementCharacters) {
  struct Case {
    std::string params;               // the JSON text of `params`
    std::optional<std::string> want;  // the string it reads as; nothing: not a message
  };
  const std::string kFffd = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {R"("\ud800")", kFffd},
      {R"("\uDBFF")", kFffd},
      {R"("\udc00")", kFffd},
      {R"("a\ud800b")", "a" + kFffd + "b"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},  // a pair is one character
      {R"("\ud800\ud83d\ude00")", kFffd + "\xF0\x9F\x98\x80"},
      {R"("\ude00\ud83d")", kFffd + kFffd},  // a pair in the wrong order is two
      {R"("\ud800\u0041")", kFffd + "A"},
      {R"("\ud800\n")", kFffd + "\n"},
      {R"("\\ud800")", "\\ud800"},  // an escaped backslash, then letters
      {R"("\\\ud800")", "\\" + kFffd},
      {R"("\ud80")", std::nullopt},  // not an escape at all
      {R"("\ud800)", std::nullopt},
      {R"(\ud800)", std::nullopt},  // outside a string
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // In the row without a closing quote, the brace added here falls inside the string, which then
    // never ends.
    const std::string text = R"({"id":1,"method":"m","params":)" + c.params + "}";
    const std::optional<Incoming> got = deserialize_incoming(text);
    if (!c.want) {
      EXPECT_FALSE(got);
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->params, Json(*c.want));
    EXPECT_EQ(got->id, Json(1));
  }
  // In the id, the method, a skipped member's name and the array form alike.
  EXPECT_EQ(deserialize_incoming(R"({"id":"\ud800","method":"\udfff","\ud800":1})"),
            (Incoming{Json(kFffd), kFffd, Json()}));
  // The replacement runs on the raw text before it is parsed, so member names and strings deep
  // inside `params` are covered too.
  EXPECT_EQ(deserialize_incoming(R"([2,"m",{"\ud800":["\udbff"]}])"),
            (Incoming{Json(2), "m", Json{{kFffd, Json::array({kFffd})}}}));
}

TEST(DeserializeIncomingTest, NestingIsLimitedInsideIdAndParamsOnly) {
  // The message is level 1, so a value directly inside it is level 2: 126 brackets reach 127.
  struct Case {
    std::string text;
    bool message;
  };
  // One bracket more reaches level 128 and is refused. The last row passes because a skipped value
  // is only counted, not built: `open` returns before it looks at the limit.
  const std::vector<Case> cases = {
      {R"({"method":"m","params":)" + nested(126) + "}", true},
      {R"({"method":"m","params":)" + nested(127) + "}", false},
      {R"({"method":"m","id":)" + nested(126) + "}", true},
      {R"({"method":"m","id":)" + nested(127) + "}", false},
      {R"([null,"m",)" + nested(126) + "]", true},
      {R"([)" + nested(127) + R"(,"m"])", false},
      {R"({"method":"m","skipped":)" + nested(5000) + "}", true},
  };
  for (const Case& c : cases) {
    // The length stands in for the text, which has 10,000 brackets in the last row.
    SCOPED_TRACE(c.text.size());
    EXPECT_EQ(deserialize_incoming(c.text).has_value(), c.message);
  }
}

TEST(DeserializeIncomingTest, RandomInputNeitherCrashesNorHangs) {
  // Whole tokens get further into the reader than random bytes would. Among them are a number too
  // large for a double, an unpaired surrogate, a stray 0xFF byte and a byte-order mark. Adding,
  // removing or reordering pieces changes the texts drawn, and with them the count expected at the
  // end.
  std::vector<std::string> pieces = {
      "{",          "}",          "[",           "]",           ",", ":",    "\"id\"",
      "\"method\"", "\"params\"", "\"m\"",       "null",        "1", "-0",   "1e999",
      "1.5",        "true",       "\"\\u00e9\"", "\"\\ud800\"", " ", "\xff", "\xEF\xBB\xBF"};
  // Two starts of a message, so that some of the texts are messages.
  pieces.insert(pieces.end(), {"{\"method\":\"m\"", "[1,\"m\""});
  // The generator's sequence is fixed by the standard, so the same texts come every time and so
  // does the number of them taken for messages: a change to what is accepted shows.
  std::mt19937 random(20261215);
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // From 0 to 23 pieces. Plain remainders keep the draws equal everywhere, while the results of
    // the standard distributions may differ between libraries.
    const int length = static_cast<int>(random() % 24);
    for (int i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
    if (auto message = deserialize_incoming(text)) {
      ++accepted;
      // The pieces could also spell a method such as `id`; in this fixed sequence the accepted
      // messages all have `m`, so a new sequence may need this line changed.
      EXPECT_EQ(message->method, "m") << text;
    }
  }
  // {"method":"m"} three times, [1,"m"] twice (once after a space).
  EXPECT_EQ(accepted, 5);
}

TEST(SerializeOutgoingTest, WritesMembersInFieldOrderAndLeavesAbsentOnesOut) {
  struct Case {
    std::string name;
    Outgoing message;
    std::string want;
  };
  // The members are given as `b`, `a` to show that objects inside a value come out sorted.
  Outgoing reply = reply_to(Incoming{Json(1), "m", Json()}, Json::parse(R"({"b":[1],"a":"é"})"));
  Outgoing error = reply_to(Incoming{Json("x"), "m", Json()}, RpcError{-32601, "no method `m`"});
  Outgoing refusal;
  refusal.error = RpcError{-32700, "not a JSON-RPC message"};
  Outgoing full = notification("window/logMessage", Json::parse(R"({"type":1,"message":"a"})"));
  // An id that holds null is present and is written as `"id":null`; the refusal above has no id at
  // all, and the member is left out.
  full.id = Json(nullptr);
  full.result = Json::object();
  full.error = RpcError{1, "e"};
  const std::vector<Case> cases = {
      {"reply", reply, R"({"jsonrpc":"2.0","id":1,"result":{"a":"é","b":[1]}})"},
      {"error", error,
       R"({"jsonrpc":"2.0","id":"x","error":{"code":-32601,"message":"no method `m`"}})"},
      {"refusal", refusal,
       R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"not a JSON-RPC message"}})"},
      {"notification", notification("n", Json::array()),
       R"({"jsonrpc":"2.0","method":"n","params":[]})"},
      {"every field", full,
       R"({"jsonrpc":"2.0","id":null,"result":{},"error":{"code":1,"message":"e"},)"
       R"("method":"window/logMessage","params":{"message":"a","type":1}})"},
      {"escapes", notification("n", Json("\"\\/\b\t\n\f\r\x01\x1f\x7f")),
       R"({"jsonrpc":"2.0","method":"n","params":"\"\\/\b\t\n\f\r\u0001\u001f)"
       "\x7f\"}"},
      {"not UTF-8", notification("n", Json("\xff")),
       R"({"jsonrpc":"2.0","error":{"code":-32603,"message":"unserializable"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared as text, because comparing parsed values would hide the member order.
    EXPECT_EQ(serialize_outgoing(c.message), c.want);
  }
}

}  // namespace
}  // namespace ostrivel::server
