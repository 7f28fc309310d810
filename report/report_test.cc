// Reports: every form of a set of outcomes against its golden file, plus the rules the goldens
// cannot show on their own (summary wording, colour pairing, ordering, URI encoding).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report/lib.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::report {
namespace {

using core::Card;
using core::Fix;
using core::RuleId;
using core::Severity;
using core::Violation;

// Builds a violation without a fix; tests that need one set it afterwards. The default remediation
// differs from every card's, which shows whether a form took its text from the card or from the
// violation.
Violation make(RuleId id, std::string file, uint32_t line, uint32_t column, std::string message,
               Severity severity = Severity::Error, std::string remediation = "do better") {
  Violation v;
  v.rule_id = std::move(id);
  v.location = {std::move(file), {line, column}};
  v.message = std::move(message);
  v.remediation = std::move(remediation);
  v.severity = severity;
  return v;
}

const RuleId kDebugger{"local", "no-debugger"};
const RuleId kDefaultExport{"ostrivel", "no-default-export"};
const RuleId kCircular{"ostrivel", "no-circular-imports"};
const RuleId kSuppression{"ostrivel", "suppression"};

// kSuppression has no entry on purpose: the `no_card` case relies on that to reach the fallback to
// the violation's own texts.
CardMap standard_cards() {
  return {
      {kDebugger,
       {"debugger statement left in code", "Remove the debugger statement.", "debugger;",
        "// nothing"}},
      {kDefaultExport,
       {"default export", "Use a named export instead.", "export default foo;", "export { foo };"}},
      {kCircular,
       {"import cycle", "Break the cycle by moving shared code.", "a -> b -> a", "a -> c"}},
  };
}

// One input rendered in every form. `name` is the stem of its golden files, so it must be unique,
// and renaming a case means renaming its files. `colour_golden` asks for one more file, the human
// form in colour.
struct Case {
  std::string name;
  std::vector<Violation> violations;
  ReportSummary summary;
  CardMap cards;
  bool colour_golden = false;
};

std::vector<Case> golden_cases() {
  std::vector<Case> cases;
  // The empty list takes the early return of the human and agent forms; the human line then shows
  // the discovered count, here 3.
  cases.push_back({"empty", {}, {3, 3, false}, standard_cards(), true});
  // Discovered and parsed differ (6 and 5) so that the human golden shows which one the summary
  // sentence takes: the parsed count, 5.
  cases.push_back({"warnings",
                   {make(kDefaultExport, "src/a.ts", 1, 1, "default export", Severity::Warn),
                    make(kDefaultExport, "src/b.ts", 4, 1, "default export", Severity::Warn)},
                   {6, 5, false},
                   standard_cards(),
                   true});
  // All three severities together. The human form prints four violations but sums up `1 error(s),
  // 2 warning(s)`, as the Off one is shown as a warning and not counted. In the agent form the
  // import cycle's message differs from its card's, so it is repeated after the place.
  cases.push_back({"mixed",
                   {make(kDebugger, "src/app.ts", 3, 5, "debugger statement left in code",
                         Severity::Error, "Remove the debugger statement."),
                    make(kCircular, "src/a.ts", 1, 1,
                         "import cycle: src/a.ts -> src/b.ts -> src/a.ts", Severity::Warn),
                    make(kDefaultExport, "src/a.ts", 9, 1, "default export", Severity::Warn),
                    make(kDefaultExport, "src/b.ts", 2, 1, "default export", Severity::Off)},
                   {5, 5, false},
                   standard_cards(),
                   true});
  // Keeps the default remediation although its rule has a card: JSON shows `do better`, the agent
  // form the card's text.
  Violation with_fix = make(kDebugger, "src/app.ts", 3, 5, "debugger statement left in code");
  with_fix.fix = Fix{40, 49, "", true};
  Violation unsafe_fix = make(kDebugger, "src/app.ts", 7, 3, "debugger statement left in code");
  unsafe_fix.fix = Fix{120, 129, "/* debugger */", false};
  // Covers a fix with an empty replacement, one marked unsafe, and a violation with none, whose
  // JSON has no `fix` member. With warn_only set, three errors still give a sentence that says it
  // is not blocking.
  cases.push_back({"fix_warn_only",
                   {with_fix, unsafe_fix,
                    make(kDebugger, "src/main.ts", 1, 1, "debugger statement left in code")},
                   {5, 5, true},
                   standard_cards()});
  // Three suppressions share one agent section, headed by the first one's message and remediation.
  // The second adds its own message after its place; the third has the same message as the first,
  // so its line stays bare. The last violation is at 0:0, which SARIF raises to 1:1 while JSON
  // keeps the zeros.
  cases.push_back({"no_card",
                   {make(kSuppression, "src/a.ts", 2, 4, "suppression is missing a reason",
                         Severity::Error, "Add `reason:` and why."),
                    make(kSuppression, "src/b.ts", 1, 1, "suppression expired on 2024-01-31",
                         Severity::Error, "Fix the code or renew the date."),
                    make(kSuppression, "src/c.ts", 5, 1, "suppression is missing a reason"),
                    make(RuleId{"local", "no-orphans"}, "src/orphan.ts", 0, 0,
                         "file imports nothing", Severity::Warn, "Delete it.")},
                   {4, 4, false},
                   standard_cards()});
  // Each card text holds a character that JSON must escape: a quote, a line feed, a tab or a
  // backslash.
  Card odd_card{"says \"no\"", "line one\nline two", "a\tb", "c\\d"};
  // Puts quotes, control characters and non-ASCII text into messages, and spaces, `#` and `%` into
  // paths, which SARIF must also encode as URIs. The second message equals the card's, so the
  // agent form leaves it off that line.
  cases.push_back(
      {"escapes",
       {make(RuleId{"local", "odd"}, "src/we ird/a#b \"q\".ts", 2, 7,
             "quote \" backslash \\ tab \t newline \n ctl \x01 del \x7f slash / caf\u00e9 \u2192",
             Severity::Error, "remedy with\nnew line"),
        make(RuleId{"local", "odd"}, "src/\u00fcn\u00ef%20.ts", 1, 1, "says \"no\"",
             Severity::Warn)},
       {2, 2, false},
       {{RuleId{"local", "odd"}, odd_card}}});
  return cases;
}

// One way to render a case, with the suffix that names its golden file.
struct Form {
  std::string suffix;
  ReportFormat format;
  bool plain;
};

TEST(ReportTest, EveryFormMatchesItsGolden) {
  const std::vector<Form> forms = {{".human.txt", ReportFormat::Human, true},
                                   {".json", ReportFormat::Json, true},
                                   {".sarif", ReportFormat::Sarif, true},
                                   {".agent.txt", ReportFormat::Agent, true}};
  // Only the exact value `1` switches to rewriting; unset or anything else compares.
  const char* update = std::getenv("OSTRIVEL_UPDATE_GOLDEN");
  const bool updating = update != nullptr && std::string(update) == "1";
  const auto dir = testing::source_dir() / "tests/golden/report";
  for (const Case& c : golden_cases()) {
    // A fresh copy for each case, so the colour form added below does not carry over to the next
    // one.
    std::vector<Form> wanted = forms;
    if (c.colour_golden) wanted.push_back({".human-colour.txt", ReportFormat::Human, false});
    for (const Form& form : wanted) {
      const std::string file = c.name + form.suffix;
      SCOPED_TRACE(file);
      const std::string got =
          render_report(form.format, form.plain, c.violations, c.summary, c.cards);
      // Fatal, so a report without its final line feed ends the test before it can be written as a
      // golden.
      ASSERT_TRUE(got.ends_with('\n'));
      const auto path = dir / file;
      // Rewriting skips the comparison, so such a run says nothing about whether the output is
      // right.
      if (updating) {
        std::filesystem::create_directories(dir);
        // Binary mode keeps line feeds as they are on every platform, so the comparison is byte
        // for byte.
        std::ofstream(path, std::ios::binary) << got;
        continue;
      }
      EXPECT_EQ(got, testing::read_file(path))
          << "rewrite the goldens with OSTRIVEL_UPDATE_GOLDEN=1 and review the diff";
    }
  }
}

// Renders each case with both values of `plain` and expects equal text from the three other forms.
// For the human form it checks that plain output holds no escape character at all.
TEST(ReportTest, PlainMattersOnlyToTheHumanForm) {
  for (const Case& c : golden_cases()) {
    SCOPED_TRACE(c.name);
    for (ReportFormat format : {ReportFormat::Json, ReportFormat::Sarif, ReportFormat::Agent}) {
      EXPECT_EQ(render_report(format, true, c.violations, c.summary, c.cards),
                render_report(format, false, c.violations, c.summary, c.cards));
    }
    const std::string plain =
        render_report(ReportFormat::Human, true, c.violations, c.summary, c.cards);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  }
}

// Builds a list with the wanted number of errors and warnings and checks the end of the human
// text. The rows cover each wording of the counts and both reasons for the warning sign: no
// errors, or warn_only.
TEST(ReportTest, HumanSummaryLine) {
  struct Row {
    int errors;
    int warnings;
    bool warn_only;
    std::string last_line;
  };
  const std::vector<Row> rows = {
      {0, 2, false, "\u26a0 2 warning(s) across 5 file(s) checked"},
      {1, 2, false, "\u2716 1 error(s), 2 warning(s) across 5 file(s) checked"},
      {1, 0, true, "\u26a0 1 error(s) across 5 file(s) checked \u2014 warn-only, not blocking"},
      {0, 1, true, "\u26a0 1 warning(s) across 5 file(s) checked \u2014 warn-only, not blocking"},
      // Off counts as neither, so the counts read zero errors.
      {0, 0, false, "\u26a0 0 error(s) across 5 file(s) checked"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.last_line);
    std::vector<Violation> violations;
    for (int i = 0; i < row.errors; ++i) violations.push_back(make(kDebugger, "a.ts", 1, 1, "m"));
    for (int i = 0; i < row.warnings; ++i) {
      violations.push_back(make(kDebugger, "a.ts", 1, 1, "m", Severity::Warn));
    }
    // An empty list would print the `no violations` line and never reach the summary, so the zero
    // row needs one Off violation.
    if (violations.empty()) violations.push_back(make(kDebugger, "a.ts", 1, 1, "m", Severity::Off));
    // Nine discovered against five parsed: the expected `5 file(s)` fails if the wrong count is
    // used.
    const std::string out = render_human(true, violations, {9, 5, row.warn_only});
    // The two leading line feeds are the end of the last violation and the blank line before the
    // summary.
    EXPECT_TRUE(out.ends_with("\n\n" + row.last_line + "\n")) << out;
  }
}

TEST(ReportTest, HumanColoursEachPieceSeparately) {
  const std::vector<Violation> violations = {
      make(kDebugger, "src/app.ts", 3, 5, "msg", Severity::Error, "fix it")};
  // Location and severity word are coloured apart, each with its own reset, so the space between
  // them is uncoloured. Message and remediation get no colour.
  EXPECT_EQ(render_human(false, violations, {4, 4, false}),
            "\x1b[31msrc/app.ts:3:5\x1b[0m \x1b[31merror\x1b[0m \x1b[2m[local/no-debugger]\x1b[0m "
            "msg\n  \x1b[2m\u2192\x1b[0m fix it\n\n\x1b[31m\u2716 1 error(s) across 4 file(s) "
            "checked\x1b[0m\n");
  // The same input in plain form must differ only by the missing escape sequences.
  EXPECT_EQ(render_human(true, violations, {4, 4, false}),
            "src/app.ts:3:5 error [local/no-debugger] msg\n  \u2192 fix it\n\n"
            "\u2716 1 error(s) across 4 file(s) checked\n");
}

TEST(ReportTest, RulesOrderByNamespaceThenNameWhateverTheInputOrder) {
  // Deliberately unsorted input: groups and descriptors follow rule id order, results and group
  // members keep the input order.
  const std::vector<Violation> violations = {
      make(kDefaultExport, "b.ts", 1, 1, "default export"),
      make(RuleId{"app", "zeta"}, "a.ts", 1, 1, "z"),
      make(kCircular, "c.ts", 1, 1, "import cycle"),
      make(kDefaultExport, "a.ts", 1, 1, "default export"),
  };
  // Parsed rather than compared as text, so this test depends on order and indices, not on layout.
  const auto log = nlohmann::json::parse(write_sarif(violations, standard_cards()));
  const auto& run = log["runs"][0];
  std::vector<std::string> rule_ids;
  for (const auto& rule : run["tool"]["driver"]["rules"]) rule_ids.push_back(rule["id"]);
  // `app` sorts before `ostrivel`, and within `ostrivel` the names decide: `no-circular-imports`
  // before `no-default-export`.
  EXPECT_EQ(rule_ids, (std::vector<std::string>{"app/zeta", "ostrivel/no-circular-imports",
                                                "ostrivel/no-default-export"}));
  std::vector<int> indices;
  for (const auto& result : run["results"]) indices.push_back(result["ruleIndex"]);
  // Results stay in input order, and each index points into the sorted rules: default export is 2,
  // zeta 0, circular 1, and default export 2 again.
  EXPECT_EQ(indices, (std::vector<int>{2, 0, 1, 2}));

  const std::string agent = render_agent(violations, standard_cards());
  const size_t zeta = agent.find("## app/zeta");
  const size_t circular = agent.find("## ostrivel/no-circular-imports");
  const size_t default_export = agent.find("## ostrivel/no-default-export");
  EXPECT_LT(zeta, circular);
  EXPECT_LT(circular, default_export);
  // `b.ts` comes first because it came first in the input. The lines are bare because both
  // messages equal the card's.
  EXPECT_NE(agent.find("At:\n  b.ts:1:1\n  a.ts:1:1\n"), std::string::npos) << agent;
  EXPECT_TRUE(agent.starts_with("4 violation(s) across 3 rule(s).\n"));
}

// The same text goes through message, remediation and replacement, since each is escaped by a
// separate call. It mixes short escapes, other control characters, DEL, a slash and multi-byte
// UTF-8.
TEST(ReportTest, JsonAndSarifCarryTextsThatParseBack) {
  // An independent reader must get back every text exactly, whatever it holds.
  const std::string tricky = "q\" b\\ t\t n\n r\r f\f bs\b c\x01\x1f del\x7f / \u00e9\u2192";
  Violation v = make(kDebugger, "dir/x.ts", 1, 2, tricky, Severity::Warn, tricky);
  v.fix = Fix{1, 2, tricky, true};
  const std::vector<Violation> violations = {v};
  const auto json = nlohmann::json::parse(render_json(violations, {1, 1, false}));
  EXPECT_EQ(json["violations"][0]["message"], tricky);
  EXPECT_EQ(json["violations"][0]["remediation"], tricky);
  EXPECT_EQ(json["violations"][0]["fix"]["replacement"], tricky);
  // With no cards given, the result must still carry the violation's own message.
  const auto sarif = nlohmann::json::parse(write_sarif(violations, {}));
  EXPECT_EQ(sarif["runs"][0]["results"][0]["message"]["text"], tricky);
}

// The log's objects list their members in ascending bytewise order of their names: the log is
// exactly what a reader's sorted tree of it prints, whatever rules, cards and texts it holds.
TEST(ReportTest, SarifMembersComeSortedByName) {
  // Text that needs escaping is included because the comparison below is bytewise: the log's
  // escapes must match the library's too, not just its member order.
  const std::string tricky = "q\" b\\ t\t n\n c\x01 \u00e9";
  // Zero positions, all three severities, and paths with a space or a non-ASCII letter, to vary
  // what the log holds.
  std::vector<Violation> violations = {
      make(kDefaultExport, "b c.ts", 0, 4, "default export"),
      make(RuleId{"app", "zeta"}, "a.ts", 2, 0, tricky, Severity::Warn),
      make(kCircular, "d/\u00e9.ts", 5, 6, "import cycle", Severity::Off),
  };
  // Run with and without cards, as the rule entries may take their content from either source.
  for (const CardMap& cards : {standard_cards(), CardMap{}}) {
    const std::string log = write_sarif(violations, cards);
    // nlohmann's default object is a sorted map, so parsing and dumping again restores name order.
    // Any member out of place, or any indent other than two spaces, makes the texts differ.
    EXPECT_EQ(log, nlohmann::json::parse(log).dump(2) + "\n");
  }
  // An empty log checks the layout of empty containers as well.
  EXPECT_EQ(write_sarif({}, {}), nlohmann::json::parse(write_sarif({}, {})).dump(2) + "\n");
}

// SARIF counts lines and columns from 1, so a zero is raised to 1, each coordinate on its own: 0:7
// becomes 1:7 and 3:0 becomes 3:1. Positions such as 4:9 pass unchanged.
TEST(ReportTest, SarifPositionsAreAtLeastOne) {
  struct Row {
    uint32_t line, column, want_line, want_column;
  };
  for (const Row& row : std::vector<Row>{{0, 0, 1, 1}, {0, 7, 1, 7}, {3, 0, 3, 1}, {4, 9, 4, 9}}) {
    SCOPED_TRACE(::testing::Message() << row.line << ":" << row.column);
    const std::vector<Violation> violations = {make(kDebugger, "a.ts", row.line, row.column, "m")};
    const auto log = nlohmann::json::parse(write_sarif(violations, {}));
    const auto& region = log["runs"][0]["results"][0]["locations"][0]["physicalLocation"]["region"];
    EXPECT_EQ(region["startLine"], row.want_line);
    EXPECT_EQ(region["startColumn"], row.want_column);
    // The other forms write what the engine reported.
    const auto json = nlohmann::json::parse(render_json(violations, {}));
    EXPECT_EQ(json["violations"][0]["location"]["position"]["line"], row.line);
  }
}

// Letters, digits, `-`, `_`, `.`, `~` and the slash stay; the other characters here become percent
// escapes, byte by byte, so `é` gives `%C3%A9`. A literal `%` must be encoded too, or a reader
// could take it for the start of an escape. The colon in `c:/x.ts` is encoded so that `c` is not
// read as a URI scheme, and a backslash is plain data, not a separator.
TEST(ReportTest, PathsBecomeUriReferences) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"src/app.ts", "src/app.ts"},    {"a-b_c.d~e/F9.py", "a-b_c.d~e/F9.py"},
      {"a#b.ts", "a%23b.ts"},          {"we ird/x?.ts", "we%20ird/x%3F.ts"},
      {"100%.ts", "100%25.ts"},        {"c:/x.ts", "c%3A/x.ts"},
      {"\"q\"\\.ts", "%22q%22%5C.ts"}, {"\u00e9.ts", "%C3%A9.ts"},
  };
  for (const auto& [path, uri] : rows) {
    SCOPED_TRACE(path);
    EXPECT_EQ(path_to_uri(path), uri);
  }
}

}  // namespace
}  // namespace ostrivel::report
