/*
 * Checks suppressions in three stages: directive text is scanned into suppressions or problems,
 * violations are matched against suppressions, and malformed, expired and unused directives come
 * back as violations themselves. The scanning tests feed text to `scan_directives`; the others
 * build their suppressions by hand. Matching and the unused report share a list of indexes into
 * the suppressions, which matching appends to and the report reads, so matching must run first.
 * Expected messages are spelled out in full, so a change of wording has to be made here as well.
 */
#include "engine/suppression.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace ostrivel::engine {
namespace {

using core::CivilDate;
using core::RuleId;
using core::Suppression;

std::string no_reason(std::string_view word) {
  return fmt::format(
      "suppression has no `reason:` — a suppression is a decision to accept a violation, and "
      "the next person to read it cannot tell whether it still holds without one\n  write: {} "
      "<rule-id> reason: why this is acceptable",
      word);
}
// Ids are split at spaces, tabs and commas, and a piece is quoted with whatever else clings to it:
// `local/a; reason: r` gives `local/a;`.
std::string not_an_id(std::string_view piece) {
  return fmt::format(
      "`{}` is not a rule id\n  ids are namespaced — `ostrivel/<name>` for built-in rules, "
      "`local/<name>` for this project's",
      piece);
}
const std::string kNoRules =
    "suppression names no rules\n  a directive that silenced everything would hide violations "
    "nobody chose to accept — name the rules it is for";
std::string unreadable(std::string_view date) {
  return fmt::format(
      "suppression has an unreadable `expires: {}` — expected YYYY-MM-DD\n  an expiry that "
      "cannot be read would never expire, which is the one thing an expiry exists to prevent",
      date);
}
std::string empty_reason(std::string_view word) {
  return fmt::format(
      "suppression has an empty `reason:`\n  write: {} <rule-id> reason: why this is acceptable",
      word);
}

const std::string_view kNext = "ostrivel-ignore-next-line";
const std::string_view kFile = "ostrivel-ignore-file";
const RuleId kA{"local", "a"};
const RuleId kB{"local", "b"};

// What a one-line text scans to: the suppression's fields, or the problem's message.
struct Expect {
  std::string_view line;
  std::string problem;  // empty when a suppression is expected
  // A problem row can stop after its message, because the fields from here on are compared for
  // expected suppressions alone.
  std::vector<RuleId> rules = {kA};
  std::string reason = "r";
  std::optional<CivilDate> expires = std::nullopt;
  bool file_wide = false;
  // One-based and counted in bytes: a two-byte letter and a space before the directive put it at
  // column 4, where counting characters would give 3.
  uint32_t column = 1;
};

TEST(ScanDirectives, ReadsEachLineByTheDirectiveGrammar) {
  // The first directive word on a line wins; a second one is read as an id or as part of the
  // reason. `reason:` needs no gap before it, so `treason:r` leaves the piece `t`. An `expires:`
  // ahead of `reason:` is taken for an id; after it the last `expires:` counts and an earlier one
  // stays in the reason. Date fields have fixed widths but may start with one plus sign:
  // `2030-+1-+5` is 5 January, while `2030-1-05` is too short. The day is checked against 31, not
  // the month's length.
  const Expect cases[] = {
      {"// ostrivel-ignore-next-line local/a reason: r", "", {kA}, "r", {}, false, 4},
      {"const s = \"ostrivel-ignore-file local/a reason: r\";", "", {kA}, "r\";", {}, true, 12},
      {"-ostrivel-ignore-file local/a reason: r", "", {kA}, "r", {}, true, 2},
      {"*ostrivel-ignore-file local/a reason: r", "", {kA}, "r", {}, true, 2},
      {"\xc3\xa9 ostrivel-ignore-file local/a reason: r", "", {kA}, "r", {}, true, 4},
      {"ostrivel-ignore-file: local/a reason: r", not_an_id(":")},
      {"ostrivel-ignore-file ostrivel-ignore-next-line reason: r", not_an_id(kNext)},
      {"ostrivel-ignore-next-line local/a reason: see ostrivel-ignore-file",
       "",
       {kA},
       "see ostrivel-ignore-file"},
      {"ostrivel-ignore-file local/a", no_reason(kFile)},
      {"ostrivel-ignore-next-line reason: r", kNoRules},
      {"ostrivel-ignore-next-line ,\t, reason: r", kNoRules},
      {"ostrivel-ignore-next-line local/a,local/b reason: r", "", {kA, kB}},
      {"ostrivel-ignore-next-line local/a, local/b reason: r", "", {kA, kB}},
      {"ostrivel-ignore-next-line\tlocal/a\t\tlocal/b\treason: r", "", {kA, kB}},
      {"ostrivel-ignore-next-line local/a   local/a reason:r", "", {kA, kA}},
      {"ostrivel-ignore-next-line local/a; reason: r", not_an_id("local/a;")},
      {"ostrivel-ignore-next-line Local/A reason: r", not_an_id("Local/A")},
      {"ostrivel-ignore-next-line nope reason: r", not_an_id("nope")},
      {"ostrivel-ignore-next-line local/a treason:r", not_an_id("t")},
      {"ostrivel-ignore-next-line expires: 2030-01-01 local/a reason: r", not_an_id("expires:")},
      {"ostrivel-ignore-next-line local/a reason: r expires: soon expires: 2030-01-02 ",
       "",
       {kA},
       "r expires: soon",
       CivilDate{2030, 1, 2}},
      {"ostrivel-ignore-next-line local/a reason: r expires:", unreadable("")},
      {"ostrivel-ignore-next-line local/a reason: until expires: the rewrite",
       unreadable("the rewrite")},
      {"/* ostrivel-ignore-next-line local/a reason: r expires: 2030-01-01 */",
       unreadable("2030-01-01 */")},
      {"/* ostrivel-ignore-next-line local/a reason: r */", "", {kA}, "r */", {}, false, 4},
      {"ostrivel-ignore-next-line local/a reason: r expires: 2030-1-05", unreadable("2030-1-05")},
      {"ostrivel-ignore-next-line local/a reason: r expires: 2030-+1-+5",
       "",
       {kA},
       "r",
       CivilDate{2030, 1, 5}},
      {"ostrivel-ignore-next-line local/a reason: r expires: +030-12-01",
       "",
       {kA},
       "r",
       CivilDate{30, 12, 1}},
      {"ostrivel-ignore-next-line local/a reason: r expires: 2030-04-31",
       "",
       {kA},
       "r",
       CivilDate{2030, 4, 31}},
      {"ostrivel-ignore-next-line local/a reason: r expires: 2030-13-01", unreadable("2030-13-01")},
      {"ostrivel-ignore-next-line local/a reason: r expires: 2030-00-10", unreadable("2030-00-10")},
      {"ostrivel-ignore-next-line local/a reason: r expires: 2030-01-32", unreadable("2030-01-32")},
      {"ostrivel-ignore-next-line local/a reason: r expires: 2030/01/01", unreadable("2030/01/01")},
      {"ostrivel-ignore-next-line local/a reason: r expires: ++30-01-01", unreadable("++30-01-01")},
      {"ostrivel-ignore-file local/a reason: \t ", empty_reason(kFile)},
      {"ostrivel-ignore-next-line local/a reason: expires: 2030-01-01", empty_reason(kNext)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const DirectiveScan scan = scan_directives(c.line);
    // A row with a problem must yield no suppression at all: a malformed directive silences
    // nothing, even when its ids were readable.
    if (!c.problem.empty()) {
      ASSERT_TRUE(scan.suppressions.empty());
      ASSERT_EQ(scan.problems.size(), 1u);
      EXPECT_EQ(scan.problems[0].message, c.problem);
      EXPECT_EQ(scan.problems[0].line, 1u);
      continue;
    }
    // The message is streamed only when the assertion fails, and then there is a first problem to
    // index.
    ASSERT_TRUE(scan.problems.empty()) << scan.problems[0].message;
    ASSERT_EQ(scan.suppressions.size(), 1u);
    const Suppression& s = scan.suppressions[0];
    EXPECT_EQ(s.rules, c.rules);
    EXPECT_EQ(s.reason, c.reason);
    EXPECT_EQ(s.expires, c.expires);
    EXPECT_EQ(s.file_wide, c.file_wide);
    EXPECT_EQ(s.line, 1u);
    EXPECT_EQ(s.column, c.column);
  }
}

TEST(ScanDirectives, WordsGluedToOtherCharactersAreNoDirective) {
  // The two ends of the word follow different rules. A hyphen before it is accepted, as a row of
  // the test above shows, but a hyphen after it makes a longer word, as in `-line-x`. A letter or
  // underscore in front also rules it out.
  for (std::string_view line :
       {"xostrivel-ignore-file local/a reason: r", "_ostrivel-ignore-file local/a reason: r",
        "ostrivel-ignore-files local/a reason: r", "ostrivel-ignore-next-line-x local/a reason: r",
        ""}) {
    SCOPED_TRACE(line);
    const DirectiveScan scan = scan_directives(line);
    EXPECT_TRUE(scan.suppressions.empty());
    EXPECT_TRUE(scan.problems.empty());
  }
}

TEST(ScanDirectives, NumbersLinesAcrossLineEndings) {
  const DirectiveScan scan = scan_directives(
      "a\r\n"
      "b\rc ostrivel-ignore-file local/a reason: one\n"
      "\n"
      "  ostrivel-ignore-next-line local/a\r\n"
      "ostrivel-ignore-next-line local/b reason: last\r");
  ASSERT_EQ(scan.suppressions.size(), 2u);
  EXPECT_EQ(scan.suppressions[0].line, 2u);
  EXPECT_EQ(scan.suppressions[0].column, 5u);
  EXPECT_EQ(scan.suppressions[1].line, 5u);
  EXPECT_EQ(scan.suppressions[1].reason, "last");  // a lone carriage return is trimmed
  ASSERT_EQ(scan.problems.size(), 1u);
  EXPECT_EQ(scan.problems[0].line, 4u);
  EXPECT_EQ(scan.problems[0].column, 3u);
  EXPECT_EQ(scan.problems[0].message, no_reason(kNext));
}

Suppression suppression(std::vector<RuleId> rules, uint32_t line, bool file_wide,
                        std::string reason = "r") {
  // The initializer is positional, and line and column are both numbers, so swapping those two
  // members in the struct would still compile. A test that needs an expiry sets it afterwards.
  return Suppression{std::move(rules), std::move(reason), line, 1, std::nullopt, file_wide};
}

core::Violation violation(RuleId rule, uint32_t line, std::string file = "a.ts") {
  core::Violation v;
  v.rule_id = std::move(rule);
  v.location = {std::move(file), {line, 7}};
  return v;
}

TEST(IsUnsuppressed, FirstCoveringSuppressionIsCreditedOnce) {
  const std::vector<Suppression> list = {suppression({kA}, 3, false),
                                         suppression({kB, kA}, 10, true)};
  struct Case {
    RuleId rule;
    uint32_t line;
    // Index into `list` of the suppression that must be credited; no value means the violation is
    // kept.
    std::optional<uint32_t> credited;
  };
  const Case cases[] = {
      {kA, 4, 0},               // the line after a next-line directive
      {kA, 3, 1},               // never its own line; the file-wide one covers lines above it
      {kB, 4, 1},               // the first suppression naming the rule decides
      {kB, 0, 1},               // file-wide covers every line
      {{"local", "c"}, 4, {}},  // a rule none names
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule.str() + ":" + std::to_string(c.line));
    std::vector<uint32_t> used;
    const bool kept = is_unsuppressed(list, used, violation(c.rule, c.line));
    EXPECT_EQ(kept, !c.credited.has_value());
    EXPECT_EQ(used, c.credited ? std::vector<uint32_t>{*c.credited} : std::vector<uint32_t>{});
    // The same violation again gets the same verdict but adds no second entry: an index enters
    // `used` on its first hit.
    EXPECT_EQ(is_unsuppressed(list, used, violation(c.rule, c.line)), kept);
    EXPECT_EQ(used.size(), c.credited ? 1u : 0u);
  }
  std::vector<uint32_t> used;
  EXPECT_TRUE(is_unsuppressed({}, used, violation(kA, 1)));
  // A directive saturated at the last line must not reach round to line 0.
  EXPECT_TRUE(
      is_unsuppressed(std::vector{suppression({kA}, UINT32_MAX, false)}, used, violation(kA, 0)));
}

TEST(IsUnsuppressed, ManySuppressionsInOneFile) {
  // 40,000 directives, each over its own violation, and file-wide ones for a second rule.
  std::vector<Suppression> list;
  std::vector<core::Violation> violations;
  for (uint32_t i = 0; i < 40000; ++i) {
    list.push_back(suppression({kA}, 2 * i + 1, i % 1000 == 999));
    violations.push_back(violation(kA, 2 * i + 2));
    violations.push_back(violation(kB, 2 * i + 2));
  }
  list.push_back(suppression({kB}, 90000, true));
  std::vector<uint32_t> used;
  SuppressionMatcher matcher(list, used);
  size_t kept = 0;
  for (const core::Violation& v : violations) kept += matcher.is_unsuppressed(v) ? 1 : 0;
  EXPECT_EQ(kept, 0u);
  // A kA violation goes to the first covering directive in list order: its own below line
  // 1999, the first file-wide one (index 999) from there on; every kB one to the last.
  ASSERT_EQ(used.size(), 1001u);
  EXPECT_EQ(used[0], 0u);
  EXPECT_EQ(used[1], 40000u);
  EXPECT_EQ(used[2], 1u);
  EXPECT_EQ(used.back(), 999u);
}

TEST(DirectiveViolations, ProblemsThenExpiredSuppressions) {
  const CivilDate today{2030, 6, 15};
  const std::vector<DirectiveProblem> problems = {{"bad one", 2, 5}};
  std::vector<Suppression> list = {
      suppression({kA}, 3, false, "today"), suppression({kA}, 4, false, "past"),
      suppression({kA}, 6, true, "never"), suppression({kA}, 8, false, "old")};
  // A suppression still holds on its expiry day: with today at 15 June this one is not reported,
  // while 14 June has expired. `never` keeps no date, so the result is the problem, `past` and
  // `old`.
  list[0].expires = today;
  list[1].expires = CivilDate{2030, 6, 14};
  list[3].expires = CivilDate{30, 1, 2};
  const auto out = directive_violations("src/a.ts", problems, list, today);
  ASSERT_EQ(out.size(), 3u);
  for (const auto& v : out) {
    EXPECT_EQ(v.rule_id.str(), "ostrivel/suppression");
    EXPECT_EQ(v.location.file, "src/a.ts");
    EXPECT_EQ(v.severity, core::Severity::Error);
    EXPECT_FALSE(v.fix.has_value());
  }
  EXPECT_EQ(out[0].location.position, (core::Position{2, 5}));
  EXPECT_EQ(out[0].message, "bad one");
  EXPECT_EQ(out[0].remediation, "fix the directive, or remove it and fix what it was hiding");
  EXPECT_EQ(out[1].location.position, (core::Position{4, 1}));
  EXPECT_EQ(out[1].message, "suppression expired on 2030-06-14 — \"past\"");
  EXPECT_EQ(out[1].remediation,
            "fix what it was suppressing, or decide it is permanent and drop the expiry");
  EXPECT_EQ(out[2].message, "suppression expired on 0030-01-02 — \"old\"");
}

TEST(ReduceSuppressions, DropsCoveredAndReportsTheUnused) {
  const RuleId cross{"local", "cross"};
  SuppressionMap map;
  // The second member lists the indexes already credited, here 3 for `s3`. That entry keeps `s3`
  // out of the unused report, although no violation below matches it.
  map["a.ts"] = {{suppression({cross}, 1, false, "s0"), suppression({cross}, 4, false, "s1"),
                  suppression({cross}, 6, true, "s2"), suppression({kA}, 8, false, "s3")},
                 {3}};
  map["B.ts"] = {{suppression({kA}, 2, false, "b0")}, {}};
  const auto kept = suppress_reduce_violations(
      map, {violation(cross, 2), violation(cross, 2), violation(cross, 2, "c.ts"),
            violation(cross, 0), violation(kB, 5)});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].location.file, "c.ts");
  EXPECT_EQ(kept[1].rule_id, kB);
  EXPECT_EQ(map["a.ts"].used, (std::vector<uint32_t>{3, 0, 2}));  // appended, not re-sorted

  // Reads the `used` lists the call above has filled in; without that call `s0` and `s2` would be
  // reported too.
  const auto unused = unused_suppression_violations(map, {});
  ASSERT_EQ(unused.size(), 2u);
  EXPECT_EQ(unused[0].location, (core::Location{"B.ts", {2, 1}}));  // path order, bytewise
  EXPECT_EQ(unused[1].location, (core::Location{"a.ts", {4, 1}}));
  EXPECT_EQ(unused[1].message, "suppression silenced nothing — \"s1\"");
  EXPECT_EQ(unused[1].remediation, "remove it: whatever it was accepting is no longer reported");
  EXPECT_EQ(unused[1].severity, core::Severity::Warn);
  EXPECT_EQ(unused[1].rule_id.str(), "ostrivel/suppression");
}

TEST(ReduceSuppressions, WithoutAReducePhaseCrossFileOnlySuppressionsAreNotReported) {
  const RuleId cross{"local", "cross"};
  SuppressionMap map;
  map["a.ts"] = {
      {suppression({cross}, 1, false, "cross only"), suppression({cross, kA}, 3, false, "mixed"),
       suppression({kA}, 5, false, "check only")},
      {}};
  const std::vector<RuleId> reduce_rules = {cross};
  std::vector<std::string> reasons;
  // With no reduce phase run, a `cross` violation had no chance to appear, so silence proves
  // nothing about a suppression naming that rule alone. The mixed one is still reported, because
  // it also names kA, which is not a reduce rule.
  for (const auto& v : unused_suppression_violations(map, {false, reduce_rules})) {
    reasons.push_back(v.message);
  }
  EXPECT_EQ(reasons, (std::vector<std::string>{"suppression silenced nothing — \"mixed\"",
                                               "suppression silenced nothing — \"check only\""}));
  EXPECT_EQ(unused_suppression_violations(map, {true, reduce_rules}).size(), 3u);
}

}  // namespace
}  // namespace ostrivel::engine
