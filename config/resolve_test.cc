/*
 * Resolves configs written as JSON text, going through the real reader first, and checks either
 * the exact error message or the resolved fields. A builder produces rules that pass every check,
 * so a case only spells out the members it wants to differ. One table fixes which error wins when
 * a config has several faults, and further tests cover defaults, precedence and the texts of the
 * error type. The digests are computed on the way but not compared here.
 */
#include "config/resolve.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace ostrivel::config {
namespace {

constexpr std::string_view kPath = "/p/ostrivel.config.ts";

// A rule that passes every check, with `extra` members laid over its defaults (later members
// of a JSON object would be duplicates, so the defaults are dropped for each member given).
std::string rule(std::string_view id, std::string_view extra = "") {
  // The ID goes in without escaping, so it must not contain quotes or backslashes. `extra` must
  // not name `id` again, since the reader refuses a repeated member.
  std::string members = fmt::format(R"("id":"{}")", id);
  // Adds a default unless `extra` contains the quoted name followed directly by a colon. With
  // `"query":null` in `extra` the default query is left out and the null stands. The search is
  // plain text, so a nested member of the same name would suppress the default too.
  auto add = [&](std::string_view name, std::string_view value) {
    if (extra.find(fmt::format("\"{}\":", name)) == std::string_view::npos) {
      members += fmt::format(R"(,"{}":{})", name, value);
    }
  };
  if (!extra.empty()) members += fmt::format(",{}", extra);
  add("query", R"("(identifier) @x")");
  add("card", R"({"message":"m","remediation":"r","examples":{"bad":"b","good":"g"}})");
  add("has_check", "true");
  add("has_reduce", "false");
  return "{" + members + "}";
}

// Here a JSON null counts as a failure, because these tests need a config to resolve. The check
// does not end the test, so a default config is returned to carry on with.
RawConfig raw(std::string_view json) {
  auto r = read_raw_config(json);
  EXPECT_TRUE(r && *r) << json << "\n" << (r ? "null" : r.error().message());
  return r && *r ? **r : RawConfig{};
}

// Passes empty module sources, as no expectation in this file depends on them.
Result<ResolvedConfig, ConfigError> resolve(std::string_view json) {
  return resolve_config(ModuleSources{}, raw(json), kPath);
}

// Many cases carry more than one fault, and the expected message shows which check comes first.
// Moving a check in the resolver should therefore show up here, even if each config is still
// refused.
TEST(ResolveConfigTest, FaultsGiveTheFirstErrorInTheFixedOrder) {
  const std::string p = "`/p/ostrivel.config.ts`";
  struct Case {
    std::string json;
    std::string message;
  };
  // For example, `has_check` false with a null query reports the missing function, and a null card
  // with severity `fatal` reports the card. Two valid rules before a broken one give rule 3, so
  // numbering starts at 1. Declaring `zeta` before `alpha` still lists `alpha` first. The last
  // case shows that a valid map entry does not excuse the rule's own bad severity.
  const Case cases[] = {
      {R"({"severity":{"Local/x":"warn"}})",
       "config " + p +
           " is not valid: in `severity`: invalid rule namespace `Local` in `Local/x`: "
           "must be lowercase"},
      {R"({"severity":{"local/x":"Warn"}})",
       "config " + p +
           " is not valid: in `severity` for `local/x`: unknown severity `Warn`: "
           "expected `error`, `warn` or `off`"},
      // The key that sorts first is reported, and the map comes before the namespaces.
      {R"({"namespaces":["ostrivel"],"severity":{"z":"warn","B/x":"warn"}})",
       "config " + p +
           " is not valid: in `severity`: invalid rule namespace `B` in `B/x`: must be "
           "lowercase"},
      {R"({"namespaces":["ostrivel"]})",
       "config " + p +
           " is not valid: `ostrivel` is reserved for rules shipped with ostrivel — "
           "a rule's origin should be readable from its ID"},
      {R"({"namespaces":[""]})",
       "config " + p +
           " is not valid: `namespaces` contains an invalid entry: rule ID `/x` has an "
           "empty name"},
      {R"({"namespaces":["Team","ostrivel"],"rules":[{"has_check":false,"has_reduce":false}]})",
       "config " + p +
           " is not valid: `namespaces` contains an invalid entry: invalid rule "
           "namespace `Team` in `Team/x`: must be lowercase"},
      {R"({"rules":[)" + rule("local/a") + "," + rule("local/b") +
           R"(,{"has_check":false,"has_reduce":false}]})",
       "rule 3 in " + p + " is not valid: missing `id`"},
      {R"({"rules":[)" + rule("nons") + "]}",
       "rule 1 in " + p +
           " is not valid: rule ID `nons` has no namespace: write `ostrivel/nons` "
           "for a built-in rule or `local/nons` for one defined in this project"},
      {R"({"rules":[)" + rule("team/a") + "]}",
       "rule 1 in " + p +
           " is not valid: rule namespace `team` is not declared — add it to "
           "`namespaces` in the config, or use one of `ostrivel`, `local`"},
      {R"({"namespaces":["zeta","alpha"],"rules":[)" + rule("team/a") + "]}",
       "rule 1 in " + p +
           " is not valid: rule namespace `team` is not declared — add it to "
           "`namespaces` in the config, or use one of `ostrivel`, `local`, `alpha`, `zeta`"},
      {R"({"rules":[)" + rule("local/a", R"("has_check":false,"query":null)") + "]}",
       "rule 1 in " + p +
           " is not valid: `local/a` has no `check` function — a rule without one "
           "can never report anything"},
      {R"({"rules":[)" + rule("local/a", R"("query":null,"card":null)") + "]}",
       "rule 1 in " + p + " is not valid: `local/a` has no `query`"},
      {R"({"rules":[)" + rule("local/a", R"("query":" \n\t","card":null)") + "]}",
       "rule 1 in " + p + " is not valid: `local/a` has an empty `query`"},
      {R"({"rules":[)" + rule("local/a", R"("card":null,"severity":"fatal")") + "]}",
       "rule 1 in " + p + " is not valid: `local/a` has no `card`"},
      {R"({"rules":[)" +
           rule("local/a", R"("card":{"message":" ","remediation":"\u3000",)"
                           R"("examples":{"bad":"","good":"g"}})") +
           "]}",
       "rule 1 in " + p +
           " is not valid: `local/a` has an unusable card: [EmptyMessage, "
           "EmptyRemediation, EmptyExample]"},
      {R"({"rules":[)" + rule("local/a", R"("card":{"message":"m","remediation":"r"})") + "]}",
       "rule 1 in " + p + " is not valid: `local/a` has an unusable card: [EmptyExample]"},
      {R"({"rules":[)" + rule("local/a", R"("card":["m","r",["x","  x\n"]])") + "]}",
       "rule 1 in " + p + " is not valid: `local/a` has an unusable card: [IdenticalExamples]"},
      {R"({"severity":{"local/a":"warn"},"rules":[)" + rule("local/a", R"("severity":"fatal")") +
           "]}",
       "rule 1 in " + p +
           " is not valid: `local/a`: unknown severity `fatal`: expected `error`, "
           "`warn` or `off`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = resolve(c.json);
    // Fatal, because the message can only be read from a failed result.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(ResolveConfigTest, EmptyConfigTakesTheDefaults) {
  // Naming `team` twice and declaring `local`, which needs no declaration, are both accepted.
  auto r = resolve(R"({"namespaces":["team","team","local"]})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_TRUE(r->rules.empty());
  // 64 * 1024 * 1024, written out along with the two timeouts below, so that a change to a default
  // constant fails here instead of passing unnoticed.
  EXPECT_EQ(r->memory_limit, 67108864u);
  EXPECT_EQ(r->rule_timeout, Millis(1000));
  EXPECT_EQ(r->global_timeout, Millis(15000));
}

TEST(ResolveConfigTest, RulesResolveWithSeverityLanguagesAndIndex) {
  // Each rule has its own job: the first sets language, timeout and `has_reduce`, the second meets
  // the severity map and has an empty language list, the third relies on defaults in a declared
  // namespace, the fourth carries outer white space, and the fifth repeats the first one's ID. The
  // map's `local/unused` matches no rule and is still accepted.
  auto r = resolve(
      R"({"include":["b","a"],"namespaces":["team"],"timeouts":{"rule":0,"global":5},)"
      R"("severity":{"local/b":"off","local/unused":"warn"},"rules":[)" +
      rule("local/a", R"("language":"python","timeout":7,"has_reduce":true)") + "," +
      rule("local/b", R"("severity":"warn","language":[])") + "," + rule("team/c") + "," +
      rule("ostrivel/d", R"("severity":"warn","query":" q ","card":["m ","r",[" b","g"]])") + "," +
      rule("local/a") + "]}");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // The patterns keep the order in which they were written; they are not sorted.
  EXPECT_EQ(r->include, (std::vector<std::string>{"b", "a"}));
  // A written zero stays zero and is not replaced by the 1000 ms default.
  EXPECT_EQ(r->rule_timeout, Millis(0));
  EXPECT_EQ(r->global_timeout, Millis(5));
  // Fatal, since the lines below index up to element 4.
  ASSERT_EQ(r->rules.size(), 5u);
  const ResolvedRule& a = r->rules[0];
  EXPECT_EQ(a.id.str(), "local/a");
  EXPECT_EQ(a.languages, std::vector<std::string>{"python"});
  // Neither the rule nor the map names a level for this ID, so the fallback applies.
  EXPECT_EQ(a.severity, core::Severity::Error);
  EXPECT_EQ(a.timeout, Millis(7));
  EXPECT_TRUE(a.has_reduce);
  EXPECT_EQ(a.card, (core::Card{"m", "r", "b", "g"}));
  EXPECT_EQ(r->rules[1].severity, core::Severity::Off);  // the map wins over the rule's own
  // An empty list is a choice of its own and does not bring in the two default languages seen on
  // the next line.
  EXPECT_TRUE(r->rules[1].languages.empty());
  EXPECT_EQ(r->rules[2].languages, (std::vector<std::string>{"typescript", "tsx"}));
  EXPECT_EQ(r->rules[2].index, 2u);
  // The rule's own timeout stays absent; the config-wide value is not copied into it.
  EXPECT_EQ(r->rules[2].timeout, std::nullopt);
  // The map has no entry for this ID, so the rule's own `warn` counts.
  EXPECT_EQ(r->rules[3].severity, core::Severity::Warn);
  EXPECT_EQ(r->rules[3].query, " q ");  // kept as written
  // White space is ignored when the card is checked but kept in the result, as `m ` and ` b` show.
  EXPECT_EQ(r->rules[3].card, (core::Card{"m ", "r", " b", "g"}));
  EXPECT_EQ(r->rules[4].id, a.id);  // duplicate ids both resolve
  // The index is what still tells the two rules with the same ID apart.
  EXPECT_EQ(r->rules[4].index, 4u);
}

// Calls the error constructors directly, which also covers the load and evaluate texts that
// resolving never produces.
TEST(ConfigErrorTest, TextsAndCardLists) {
  EXPECT_EQ(ConfigError::load("c.ts", "d").message(), "cannot load config `c.ts`: d");
  EXPECT_EQ(ConfigError::evaluate("c.ts", "boom").message(),
            "config `c.ts` failed to evaluate\nboom");
  // The number is printed as given. Counting from 1 is up to the caller, which is why
  // `resolve_config` passes `i + 1`.
  EXPECT_EQ(ConfigError::invalid_rule("c.ts", 3, "d").message(),
            "rule 3 in `c.ts` is not valid: d");
  // Resolving formats a list only if it holds an error, so the empty form is checked here on its
  // own.
  EXPECT_EQ(fmt_card_errors({}), "[]");
  const CardError two[] = {CardError::EmptyMessage, CardError::EmptyExample};
  EXPECT_EQ(fmt_card_errors(two), "[EmptyMessage, EmptyExample]");
}

}  // namespace
}  // namespace ostrivel::config
