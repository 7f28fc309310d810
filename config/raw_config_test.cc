/*
 * Drives `read_raw_config` with JSON text and checks both of its outcomes, the exact error message
 * with its position and the record that was filled. A small builder wraps a rule's members in a
 * one-rule config, and a second helper unwraps a successful read, so a test can compare whole
 * configs or one field. Fixed tables cover the refusals and the equivalent spellings. The last
 * test feeds in damaged and random bytes, where either outcome is accepted and only the error
 * position is checked. The tests share no state.
 */
#include "config/raw_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace ostrivel::config {
namespace {

// A rule object as the prelude writes it, with `members` spliced in place of the defaults.
std::string rule_json(std::string_view members) {
  // The text before the splice is 11 bytes long, so the first member starts at column 12: in
  // `"timeout":-1` the final `1` lands on column 23, as the error table expects. `members` must
  // not be empty, because a comma follows it directly.
  return std::string(R"({"rules":[{)") + std::string(members) +
         R"(,"has_check":true,"has_reduce":false}]})";
}

// Reports a failed read without ending the test, since gtest's fatal assertions cannot be used in
// a function that returns a value. After a failure, and also for a JSON null, the caller gets a
// default config.
RawConfig read_ok(std::string_view json) {
  auto r = read_raw_config(json);
  EXPECT_TRUE(r.has_value()) << json << "\n" << (r ? "" : r.error().message());
  if (!r || !*r) return {};
  return **r;
}

// Positions follow a pattern. A wrong scalar is reported at its last byte: in `{"include":5}` the
// `5` is column 12. A wrong list or map is reported just before its opening bracket, which is why
// a bare `[]` gives column 0.
TEST(RawConfigTest, ErrorsCarryTheExactMessageAndPosition) {
  // The object counts as one level, so 126 brackets make 127 levels and pass, while 127 brackets
  // make 128 and fail. The refused bracket sits at column 5 + 127 = 132. The member is an unknown
  // one, so the limit holds for skipped values too.
  const std::string deep_ok = R"({"x":)" + std::string(126, '[') + std::string(126, ']') + "}";
  const std::string too_deep = R"({"x":)" + std::string(127, '[') + std::string(127, ']') + "}";
  struct Case {
    std::string json;
    std::string message;
  };
  // Some neighbouring cases differ on purpose. `-1` is an invalid value, but `1.5`, `1e3` and 2^64
  // are read as floating point and so have an invalid type. A record written as a list fails with
  // its length when it is too short and with trailing characters at the first extra element. A
  // repeated member is reported at the closing quote of its second name.
  const Case cases[] = {
      {R"({"include":5})", "invalid type: integer `5`, expected a sequence at line 1 column 12"},
      {R"({"include":"src"})",
       "invalid type: string \"src\", expected a sequence at line 1 column 16"},
      {R"({"include":[1]})", "invalid type: integer `1`, expected a string at line 1 column 13"},
      {R"({"include":null})", "invalid type: null, expected a sequence at line 1 column 15"},
      {R"({"severity":[]})", "invalid type: sequence, expected a map at line 1 column 12"},
      {R"({"severity":{"a/b":1}})",
       "invalid type: integer `1`, expected a string at line 1 column 20"},
      {R"({"timeouts":{"rule":1.5}})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 23"},
      {R"({"timeouts":{"rule":1e3}})",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 23"},
      {R"({"timeouts":{"rule":-1}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 22"},
      {R"({"timeouts":{"rule":"1000"}})",
       "invalid type: string \"1000\", expected u64 at line 1 column 26"},
      {R"({"timeouts":{"rule":18446744073709551616}})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 40"},
      {R"({"timeouts":null})",
       "invalid type: null, expected struct RawTimeouts at line 1 column 16"},
      {R"({"timeouts":[100]})",
       "invalid length 1, expected struct RawTimeouts with 2 elements at line 1 column 17"},
      {R"({"timeouts":[1,2,3]})", "trailing characters at line 1 column 18"},
      {R"({"timeouts":{"rule":1,"rule":2}})", "duplicate field `rule` at line 1 column 28"},
      {R"({"rules":[null]})", "invalid type: null, expected struct RawRule at line 1 column 14"},
      {R"({"rules":{}})", "invalid type: map, expected a sequence at line 1 column 9"},
      {R"({"rules":[{"has_reduce":false}]})", "missing field `has_check` at line 1 column 30"},
      {R"({"rules":[{"has_check":true}]})", "missing field `has_reduce` at line 1 column 28"},
      {rule_json(R"("has_check":false)"), "duplicate field `has_check` at line 1 column 40"},
      {R"({"rules":[{"has_check":1}]})",
       "invalid type: integer `1`, expected a boolean at line 1 column 24"},
      {rule_json(R"("timeout":-1)"),
       "invalid value: integer `-1`, expected u64 at line 1 column 23"},
      {rule_json(R"("language":3)"),
       "data did not match any variant of untagged enum RawLanguages at line 1 column 23"},
      {rule_json(R"("language":["ts",3])"),
       "data did not match any variant of untagged enum RawLanguages at line 1 column 30"},
      {rule_json(R"("language":{"a":[1]})"),
       "data did not match any variant of untagged enum RawLanguages at line 1 column 31"},
      {rule_json(R"("card":["m","r"])"),
       "invalid length 2, expected struct RawCard with 3 elements at line 1 column 27"},
      {rule_json(R"("card":5)"),
       "invalid type: integer `5`, expected struct RawCard at line 1 column 19"},
      {rule_json(R"("card":{"examples":["b"]})"),
       "invalid length 1, expected struct RawExamples with 2 elements at line 1 column 35"},
      {rule_json(R"("card":{"message":true})"),
       "invalid type: boolean `true`, expected a string at line 1 column 33"},
      {rule_json(R"("gates":null)"),
       "invalid type: null, expected struct Gates at line 1 column 23"},
      {rule_json(R"("gates":{"pathMatches":"src/**"})"),
       "invalid type: string \"src/**\", expected a sequence at line 1 column 42"},
      {rule_json(R"("gates":[[],[],[],[],[]])"), "trailing characters at line 1 column 33"},
      {"5", "invalid type: integer `5`, expected struct RawConfig at line 1 column 1"},
      {"[]", "invalid type: sequence, expected struct RawConfig at line 1 column 0"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"null null", "trailing characters at line 1 column 6"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"include":[)", "EOF while parsing a list at line 1 column 12"},
      {R"({"include":["a",]})", "trailing comma at line 1 column 17"},
      {R"({"include":["a\q"]})", "invalid escape at line 1 column 16"},
      {R"({"include":[01]})", "invalid number at line 1 column 14"},
      {"{\n  \"include\": 5\n}",
       "invalid type: integer `5`, expected a sequence at line 2 column 14"},
      {too_deep, "recursion limit exceeded at line 1 column 132"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = read_raw_config(c.json);
    // Must be fatal, because the next line asks for the error and a successful read has none.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.message);
  }
  // One level less than `too_deep`, so the two texts together fix the exact depth at which the
  // reader gives up.
  EXPECT_TRUE(read_raw_config(deep_ok).has_value());
}

TEST(RawConfigTest, NullIsAbsentAndAnEmptyObjectHasOnlyDefaults) {
  // White space is allowed on both sides of the value. The result has two layers: the read
  // succeeds, and the optional inside it is empty.
  auto none = read_raw_config(" null \n");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(read_ok("{}"), RawConfig{});
}

TEST(RawConfigTest, ReadsAPreludeShapedConfig) {
  // The `j` delimiters are needed where the text holds `(x)` followed by a quote, which would end
  // a plain raw string early. The severity keys are given in reverse order and `global` is null,
  // so the expected config has a sorted map and no global timeout.
  const RawConfig config = read_ok(
      R"({"include":["src/**"],"namespaces":["team"],"exclude":["dist/**"],)"
      R"("severity":{"local/b":"off","local/a":"warn"},"timeouts":{"rule":250,"global":null},)"
      R"("rules":[{"id":"local/x","language":"python","severity":"warn",)"
      R"("card":{"message":"m","remediation":"r","examples":{"bad":"b","good":"g"}},)"
      R"j("query":"(x)","gates":{"fileContains":["t"]},"timeout":0,"has_check":true,)j"
      R"("has_reduce":true}]})");
  RawRule rule;
  rule.id = "local/x";
  rule.language = RawLanguages(std::string("python"));
  rule.severity = "warn";
  rule.card = RawCard{"m", "r", RawExamples{"b", "g"}};
  rule.query = "(x)";
  rule.gates.file_contains = {"t"};
  // Zero is a value of its own here, distinct from an absent timeout.
  rule.timeout = 0;
  rule.has_check = true;
  rule.has_reduce = true;
  RawConfig expected;
  expected.include = {"src/**"};
  expected.exclude = {"dist/**"};
  expected.namespaces = {"team"};
  expected.severity = {{"local/a", "warn"}, {"local/b", "off"}};
  expected.timeouts.rule = 250;
  expected.rules = {rule};
  // The defaulted equality compares every member, so a member the reader drops or puts in the
  // wrong field makes this fail.
  EXPECT_EQ(config, expected);
}

TEST(RawConfigTest, RecordFormsAndUnknownMembersReadAlike) {
  // Each pair must read to the same config.
  const std::pair<std::string, std::string> pairs[] = {
      {rule_json(R"("card":{"message":"m","note":[1,{"a":[]}],"remediation":"r",)"
                 R"("examples":{"x":null,"bad":"b","good":"g"}})"),
       rule_json(R"("card":{"message":"m","remediation":"r","examples":{"bad":"b","good":"g"}})")},
      {rule_json(R"("card":["m","r",["b","g"]])"),
       rule_json(R"("card":{"message":"m","remediation":"r","examples":{"bad":"b","good":"g"}})")},
      {rule_json(R"("card":[null,null,null])"), rule_json(R"("card":{})")},
      {rule_json(R"("card":null)"), rule_json(R"("id":null)")},
      {rule_json(R"("gates":[["src/**"]])"), rule_json(R"("gates":{"pathMatches":["src/**"]})")},
      {rule_json(R"("gates":{"other":{"deep":[[[]]]},"fileNotContains":["x"]})"),
       rule_json(R"("gates":[[],[],[],["x"]])")},
      {R"({"timeouts":[100,null],"extra":1})", R"({"timeouts":{"rule":100,"junk":[]}})"},
      {R"({"timeouts":[100,2000]})", R"({"timeouts":{"global":2000,"rule":100}})"},
      {rule_json(R"("timeout":null,"language":null)"), rule_json(R"("query":null)")},
  };
  for (const auto& [a, b] : pairs) {
    SCOPED_TRACE(a);
    EXPECT_EQ(read_ok(a), read_ok(b));
  }
}

TEST(RawConfigTest, LanguagesNumbersAndStrings) {
  // `at(0)` throws when a failed read has left no rules, where plain indexing would be undefined
  // behaviour.
  auto rule = [](std::string_view members) { return read_ok(rule_json(members)).rules.at(0); };
  EXPECT_EQ(rule(R"("language":"python")").language, RawLanguages(std::string("python")));
  // An empty list stays a list and is not turned into an absent language; resolving treats the two
  // differently.
  EXPECT_EQ(rule(R"("language":[])").language, RawLanguages(std::vector<std::string>{}));
  EXPECT_EQ(rule(R"("language":["typescript","python"])").language,
            RawLanguages(std::vector<std::string>{"typescript", "python"}));
  EXPECT_EQ(rule(R"("language":null)").language, std::nullopt);
  // The largest value accepted, 2^64 - 1. One more no longer fits and is refused in the error
  // table.
  EXPECT_EQ(rule(R"("timeout":18446744073709551615)").timeout, UINT64_MAX);
  // A minus sign alone does not cause a refusal: `-0` reads as zero, while `-1` is an error.
  EXPECT_EQ(rule(R"("timeout":-0)").timeout, 0u);
  // Escapes decode to UTF-8; an unpaired surrogate becomes U+FFFD.
  EXPECT_EQ(rule(R"("id":"\u00e9\ud83d\ude00\n\"\\\/ \ud800x\udc00")").id,
            "\xC3\xA9\xF0\x9F\x98\x80\n\"\\/ \xEF\xBF\xBDx\xEF\xBF\xBD");
}

// Mutations and truncations of a valid text, and random bytes: the reader must neither crash
// nor report a position beyond the text.
TEST(RawConfigTest, ArbitraryBytesNeverCrashTheReader) {
  const std::string base =
      rule_json(R"("id":"local/x","language":["ts"],"card":["m","r",{"bad":"\u00e9","good":"g"}],)"
                R"j("gates":[["a"]],"timeout":12,"query":"(q)")j");
  // Either outcome is fine. A failure must name a line from 1 up and a column no larger than the
  // text's byte count; column 0 is allowed.
  auto check = [](const std::string& text) {
    auto r = read_raw_config(text);
    if (!r) {
      EXPECT_GE(r.error().line, 1u);
      EXPECT_LE(r.error().column, text.size());
    }
  };
  // Mixes JSON punctuation and parts of numbers and literals with a zero byte and two bytes that
  // are not valid UTF-8 on their own.
  const char replacements[] = {'\0', '"', '\\', '[', ']', '{',    '}',    ',',
                               ':',  '-', '9',  'e', 'n', '\x80', '\xff', ' '};
  // The bound includes `base.size()` so that the unshortened text is checked once as well. The
  // break then comes before the steps that need a byte at `i`.
  for (size_t i = 0; i <= base.size(); ++i) {
    check(base.substr(0, i));
    if (i == base.size()) break;
    for (char c : replacements) {
      std::string mutated = base;
      mutated[i] = c;
      check(mutated);
    }
    // Drops the single byte at `i`, which joins its neighbours.
    check(base.substr(0, i) + base.substr(i + 1));
  }
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int n = 0; n < 20000; ++n) {
    std::string text(rng() % 48, '\0');
    // The literal holds exactly 20 characters, `\x80` counting as one, so the index runs from 0 to
    // 19. Keep the modulus in step when changing the set.
    for (char& c : text) c = "{}[],:\"\\nul0-1.e \x80tr"[rng() % 20];
    check(text);
  }
  // Far deeper than the limit: the reader has to stop early here, since a recursion for each
  // bracket could exhaust the stack.
  check(std::string(100000, '['));
  check(std::string(100000, '"'));
}

}  // namespace
}  // namespace ostrivel::config
