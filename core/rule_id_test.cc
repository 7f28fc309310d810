/*
 * Pins how rule ids are parsed, reported, checked and ordered, and how the severity words are
 * read. Valid texts must survive a trip through `parse_rule_id` and `str`, while invalid ones must
 * give an exact error kind and user-facing message. `validate_id_segment` is also called directly,
 * because its error kinds differ from those the full parse gives for a namespace. The tests share
 * no state and can run in any order.
 */
#include "core/rule_id.h"

#include <gtest/gtest.h>

#include <set>

#include "core/severity.h"

namespace ostrivel::core {
namespace {

TEST(RuleId, ValidIdsRoundTrip) {
  // A segment may start with a digit, as `2b` does, and may consist of single-character runs, as
  // `a-b-c` does.
  for (const char* text : {"ostrivel/no-default-export", "local/no-debugger", "team-2/a-b-c",
                           "ostrivel/suppression", "a1/2b"}) {
    SCOPED_TRACE(text);
    auto id = parse_rule_id(text);
    // Stops the test on failure, because the lines below dereference the result.
    ASSERT_TRUE(id.has_value()) << id.error().message();
    EXPECT_EQ(id->str(), text);
    EXPECT_EQ(*parse_rule_id(id->str()), *id);
  }
}

TEST(RuleId, ErrorsCarryTheirExactTexts) {
  struct Case {
    std::string text;
    RuleIdError::Kind kind;
    std::string message;
  };
  using K = RuleIdError::Kind;
  // The rows also fix which fault wins when a text has several. `/a/b` has an empty namespace and
  // two slashes and counts as `ExtraSlash`, while `/x` counts as `MissingNamespace`. `A/B` is
  // reported for its namespace although the name is wrong too, and `a_B` is told about its case
  // before its underscore.
  const Case cases[] = {
      {"no-debugger", K::MissingNamespace,
       "rule ID `no-debugger` has no namespace: write `ostrivel/no-debugger` for a built-in rule "
       "or `local/no-debugger` for one defined in this project"},
      {"", K::MissingNamespace,
       "rule ID `` has no namespace: write `ostrivel/` for a built-in rule or `local/` for one "
       "defined in this project"},
      {"/x", K::MissingNamespace,
       "rule ID `/x` has no namespace: write `ostrivel//x` for a built-in rule or `local//x` for "
       "one defined in this project"},
      {"/", K::MissingNamespace,
       "rule ID `/` has no namespace: write `ostrivel//` for a built-in rule or `local//` for one "
       "defined in this project"},
      {"a/", K::EmptyName, "rule ID `a/` has an empty name"},
      {"a/b/c", K::ExtraSlash, "rule ID `a/b/c` contains more than one `/`"},
      {"/a/b", K::ExtraSlash, "rule ID `/a/b` contains more than one `/`"},
      {"a/b/", K::ExtraSlash, "rule ID `a/b/` contains more than one `/`"},
      {"Local/x", K::InvalidNamespace,
       "invalid rule namespace `Local` in `Local/x`: must be lowercase"},
      {"local/no_debugger", K::InvalidName,
       "invalid rule name `no_debugger` in `local/no_debugger`: only lowercase letters, digits and "
       "hyphens are allowed"},
      {"local/\xC3\xA4", K::InvalidName,
       "invalid rule name `\xC3\xA4` in `local/\xC3\xA4`: only ASCII letters, digits and hyphens "
       "are allowed"},
      {"local/-x", K::InvalidName,
       "invalid rule name `-x` in `local/-x`: must not start or end with a hyphen"},
      {"local/x-", K::InvalidName,
       "invalid rule name `x-` in `local/x-`: must not start or end with a hyphen"},
      {"local/-", K::InvalidName,
       "invalid rule name `-` in `local/-`: must not start or end with a hyphen"},
      {"local/a--b", K::InvalidName,
       "invalid rule name `a--b` in `local/a--b`: must not contain consecutive hyphens"},
      {"local/a_B", K::InvalidName, "invalid rule name `a_B` in `local/a_B`: must be lowercase"},
      {"A/B", K::InvalidNamespace, "invalid rule namespace `A` in `A/B`: must be lowercase"},
      {" local/x", K::InvalidNamespace,
       "invalid rule namespace ` local` in ` local/x`: only lowercase letters, digits and hyphens "
       "are allowed"},
      {"local/\xFF", K::InvalidName,
       "invalid rule name `\xFF` in `local/\xFF`: only ASCII letters, digits and hyphens are "
       "allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto id = parse_rule_id(c.text);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().kind, c.kind);
    // The error keeps the whole text even when just one half of it is at fault.
    EXPECT_EQ(id.error().id, c.text);
    EXPECT_EQ(id.error().message(), c.message);
  }
}

TEST(RuleId, HugeTextsAreJudgedWithoutTrouble) {
  // 1,048,576 bytes, to show that length alone is no fault. The second check puts the one bad byte
  // last, where it is found only if the whole name is examined.
  const std::string long_name(1 << 20, 'a');
  EXPECT_TRUE(parse_rule_id("local/" + long_name).has_value());
  EXPECT_EQ(parse_rule_id("local/" + long_name + "_").error().kind, RuleIdError::Kind::InvalidName);
}

TEST(RuleId, OrdersByNamespaceThenNameBytewise) {
  // The set iterates in `operator<=>` order. `loc/zz` comes before `local/a` because the
  // namespaces decide first and a prefix sorts before the longer text; for the same reason
  // `local/a` comes before `local/a-b`.
  std::set<RuleId> ids;
  for (const char* t : {"local/b", "local/a", "a/z", "ostrivel/x", "local/a-b", "loc/zz"})
    ids.insert(*parse_rule_id(t));
  std::string joined;
  for (const auto& id : ids) joined += id.str() + " ";
  EXPECT_EQ(joined, "a/z loc/zz local/a local/a-b local/b ostrivel/x ");
}

TEST(RuleId, ValidateSegmentGivesOnlyNameErrors) {
  EXPECT_TRUE(validate_id_segment("team", "team/x").has_value());
  EXPECT_EQ(validate_id_segment("", "/x").error().kind, RuleIdError::Kind::EmptyName);
  // A namespace passed in directly is still reported as `InvalidName`; the full parse gives
  // `InvalidNamespace` for the same kind of fault.
  auto bad = validate_id_segment("Team", "Team/x");
  EXPECT_EQ(bad.error().kind, RuleIdError::Kind::InvalidName);
  EXPECT_EQ(bad.error().reason, "must be lowercase");
}

TEST(Severity, ParsesExactWordsOnly) {
  EXPECT_EQ(*parse_severity("warn"), Severity::Warn);
  EXPECT_EQ(*parse_severity("error"), Severity::Error);
  EXPECT_EQ(*parse_severity("off"), Severity::Off);
  // Near misses: these rule out case folding, matching by prefix (`warning` begins with `warn`)
  // and trimming.
  for (const char* text : {"Error", "warning", "", " off"}) {
    SCOPED_TRACE(text);
    auto s = parse_severity(text);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(),
              std::string("unknown severity `") + text + "`: expected `error`, `warn` or `off`");
  }
  EXPECT_EQ(severity_name(Severity::Warn), "warn");
  EXPECT_EQ(severity_name(Severity::Error), "error");
  EXPECT_EQ(severity_name(Severity::Off), "off");
  // Pins the number itself: `Off` is the largest value, so comparing the numbers does not rank
  // levels by strictness.
  EXPECT_EQ(static_cast<int>(Severity::Off), 2);
}

}  // namespace
}  // namespace ostrivel::core
