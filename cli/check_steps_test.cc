// The steps of `check` around the engine run: option validation, the git selection in real
// repositories, the note, the colour decision and the exit status.
#include "cli/check_steps.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/test_git_repo.h"
#include "cli/test_process.h"
#include "core/discovery.h"
#include "engine/project_loading.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::cli {
namespace {

namespace fs = std::filesystem;
using core::ProjectPath;
using Paths = std::vector<ProjectPath>;

// Each row pairs a format and a timeout with the expected message. The `JSON` row with timeout 0
// is wrong in both ways and expects the format's message, which pins the order of the two checks;
// the largest 64-bit timeout shows that only zero is refused.
TEST(CheckStepsTest, FormatIsCheckedBeforeTimeout) {
  struct Case {
    std::string format;
    std::optional<uint64_t> timeout;
    std::string error;  // empty: accepted
  };
  const std::string unknown_json = "unknown --format `JSON`\n  expected: human, json, sarif, agent";
  const std::vector<Case> cases = {
      {"human", std::nullopt, ""},
      {"json", 1, ""},
      {"sarif", std::nullopt, ""},
      {"agent", 18446744073709551615u, ""},
      {"JSON", std::nullopt, unknown_json},
      {"JSON", 0, unknown_json},
      {"", std::nullopt, "unknown --format ``\n  expected: human, json, sarif, agent"},
      {"human", 0, "--timeout must be greater than zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    CheckArgs args;
    args.format = c.format;
    args.timeout = c.timeout;
    auto got = validate_check_options(args);
    if (c.error.empty()) {
      // The streamed error() is evaluated only when the expectation fails, which is exactly when
      // the Result holds an error.
      EXPECT_TRUE(got.has_value()) << got.error().message();
    } else {
      // ASSERT leaves the test here on an unexpected success, since reading error() from a
      // successful Result would be invalid.
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
  EXPECT_EQ(*parse_report_format("sarif"), report::ReportFormat::Sarif);
  EXPECT_EQ(*parse_report_format("agent"), report::ReportFormat::Agent);
}

// On a terminal only the value `1` turns colour off: unset, empty and the invalid UTF-8 byte \xff
// all keep it. Off a terminal the report is plain even when NO_COLOR is unset or empty.
TEST(CheckStepsTest, ColourFollowsTheTerminalAndNoColor) {
  struct Case {
    bool terminal;
    std::optional<std::string> no_color;
    bool plain;
  };
  const std::vector<Case> cases = {
      {true, std::nullopt, false}, {true, "", false},           {true, "1", true},
      {true, "\xff", false},       {false, std::nullopt, true}, {false, "", true},
  };
  for (const Case& c : cases) {
    // The placeholder tells an unset variable from an empty one in a failure message.
    SCOPED_TRACE(c.no_color.value_or("<unset>"));
    SCOPED_TRACE(c.terminal);
    // The lookup answers for NO_COLOR alone, so a decision that consulted some other variable
    // would see it as unset. It holds c by reference, which is valid because it is used only
    // within this iteration.
    EnvLookup env = [&c](const char* name) -> std::optional<std::string> {
      return std::string(name) == "NO_COLOR" ? c.no_color : std::nullopt;
    };
    EXPECT_EQ(plain_report(c.terminal, env), c.plain);
  }
}

TEST(CheckStepsTest, ExitStatusFollowsErrorSeverities) {
  core::Violation warn;
  warn.severity = core::Severity::Warn;
  core::Violation error;
  error.severity = core::Severity::Error;
  const std::vector<core::Violation> warns = {warn, warn};
  // The error stands second, so a status taken from the first violation alone would fail the test.
  const std::vector<core::Violation> mixed = {warn, error};
  EXPECT_EQ(check_exit_status({}, false), 0);
  EXPECT_EQ(check_exit_status(warns, false), 0);
  EXPECT_EQ(check_exit_status(mixed, false), 1);
  // The same violations that gave 1 above give 0 here, so the difference comes from warn_only.
  EXPECT_EQ(check_exit_status(mixed, true), 0);
}

// Two ids show the comma separator and that the rules keep the order they were given in.
TEST(CheckStepsTest, CrossFileNoteNamesTheRules) {
  const std::vector<std::string> rules = {"local/a", "ostrivel/no-circular-imports"};
  EXPECT_EQ(cross_file_note("--staged", rules),
            "note: --staged does not run cross-file rules, because they need the whole corpus\n"
            "               not run: local/a, ostrivel/no-circular-imports\n"
            "               run `ostrivel check` with no file selection to include them\n");
}

using testing::GitRepo;

constexpr std::string_view kConfig = R"(import { defineConfig } from 'ostrivel'
import noCircularImports from 'ostrivel/no-circular-imports'
export default defineConfig({
  include: ['src/**'],
  exclude: ['src/gen/**'],
  rules: [noCircularImports()],
})
)";

// Commits a project, then changes it: a modified file, an untracked one with a non-ASCII name,
// an ignored one, one the config excludes, one outside the include set, and a deleted one.
void make_changed_project(const GitRepo& repo) {
  repo.write("ostrivel.config.ts", std::string(kConfig));
  repo.write(".gitignore", "*.log.ts\n");
  repo.write("src/kept.ts", "export const kept = 1;\n");
  repo.write("src/edited.ts", "export const edited = 1;\n");
  repo.write("src/gone.ts", "export const gone = 1;\n");
  repo.write("src/gen/made.ts", "export const made = 1;\n");
  repo.write("docs/notes.ts", "export const notes = 1;\n");
  // The commit is the baseline that HEAD names in the tests. It includes .gitignore and the first
  // version of each source file, so the writes after it count as changes against that baseline.
  repo.git("add -A");
  repo.git("commit -q -m base");
  repo.write("src/edited.ts", "export const edited = 2;\n");
  repo.write("src/gen/made.ts", "export const made = 2;\n");
  repo.write("docs/notes.ts", "export const notes = 2;\n");
  // The bytes \xc3\xa4 are one UTF-8 letter outside ASCII. The file is never added here, so it is
  // untracked until a test stages it.
  repo.write("src/\xc3\xa4pfel.ts", "export const apple = 1;\n");
  // The name matches the committed `*.log.ts` pattern, so git leaves it out of the untracked
  // files.
  repo.write("src/debug.log.ts", "export const log = 1;\n");
  // This deletes the file from the working tree only; the index still holds it until a test stages
  // the deletion.
  fs::remove(repo.path() / "src/gone.ts");
}

// Selection happens in two stages: git lists what changed, without regard to the project's config,
// and discovery then narrows that list to files the config covers.
TEST(CheckStepsTest, SinceSelectsChangedAndUntrackedFilesThatDiscoveryFinds) {
  GitRepo repo;
  make_changed_project(repo);
  auto changed = changed_selection(repo.path(), Selection{Selection::Kind::kSince, "HEAD"});
  ASSERT_TRUE(changed.has_value()) << changed.error().message();
  // The outer check proved that git succeeded; this one proves that a selection was made, which
  // the double dereference below needs.
  ASSERT_TRUE(changed->has_value());
  // git's quoted form of the non-ASCII name is undone; the deleted and ignored files are gone.
  EXPECT_EQ(**changed,
            (Paths{"docs/notes.ts", "src/edited.ts", "src/gen/made.ts", "src/\xc3\xa4pfel.ts"}));

  auto project = engine::load_project(repo.path(), std::nullopt, false);
  ASSERT_TRUE(project.has_value()) << project.error().message();
  EXPECT_EQ(cross_file_rules(*project), std::vector<std::string>{"ostrivel/no-circular-imports"});
  EXPECT_EQ(core::discover_files(project->discovery, **changed),
            (Paths{"src/edited.ts", "src/\xc3\xa4pfel.ts"}));
}

// With src as the starting path, results are relative to it: src/edited.ts becomes edited.ts, and
// the changed docs/notes.ts is absent because it lies outside that directory.
TEST(CheckStepsTest, SinceRunsBelowThePathAsGiven) {
  GitRepo repo;
  make_changed_project(repo);
  auto changed = changed_selection(repo.path() / "src", Selection{Selection::Kind::kSince, "HEAD"});
  ASSERT_TRUE(changed.has_value()) << changed.error().message();
  EXPECT_EQ(**changed, (Paths{"edited.ts", "gen/made.ts", "\xc3\xa4pfel.ts"}));
}

TEST(CheckStepsTest, StagedSelectsOnlyTheIndex) {
  GitRepo repo;
  make_changed_project(repo);
  // Adding src/gone.ts stages its deletion, which must not appear in the result. The edits to
  // src/gen/made.ts and docs/notes.ts stay unstaged and must not appear either.
  repo.git("add src/edited.ts 'src/\xc3\xa4pfel.ts' src/gone.ts");
  auto changed = changed_selection(repo.path(), Selection{Selection::Kind::kStaged, ""});
  ASSERT_TRUE(changed.has_value()) << changed.error().message();
  EXPECT_EQ(**changed, (Paths{"src/edited.ts", "src/\xc3\xa4pfel.ts"}));
}

TEST(CheckStepsTest, GitRefusalsAreErrors) {
  GitRepo repo;
  make_changed_project(repo);
  // A default Selection asks git for nothing, so the call succeeds with an empty optional.
  auto all = changed_selection(repo.path(), Selection{});
  ASSERT_TRUE(all.has_value());
  EXPECT_FALSE(all->has_value());

  // A lone dash is the shortest ref that begins like an option; the expected text names the ref
  // and the reason instead of quoting git.
  auto dash = changed_selection(repo.path(), Selection{Selection::Kind::kSince, "-"});
  ASSERT_FALSE(dash.has_value());
  EXPECT_EQ(dash.error().message(),
            "invalid --since ref `-` — it begins with `-`, so git would read it as an option");
  auto unknown = changed_selection(repo.path(), Selection{Selection::Kind::kSince, "no-such-ref"});
  ASSERT_FALSE(unknown.has_value());
  // Only the prefix is compared, because the rest of the message is git's own wording.
  EXPECT_TRUE(unknown.error().message().starts_with("git could not list changed files: "))
      << unknown.error().message();
  // A staged selection has no ref to refuse, so the failure has to come from git running outside a
  // repository.
  ostrivel::testing::TempDir not_a_repo;
  auto staged = changed_selection(not_a_repo.path(), Selection{Selection::Kind::kStaged, ""});
  ASSERT_FALSE(staged.has_value());
  EXPECT_TRUE(staged.error().message().starts_with("git could not list changed files: "));
}

// The same refusals are seen from outside the process: status 2 sets them apart from the 1 that
// means violations were found, and the message gains the `ostrivel: ` prefix.
TEST(CheckStepsTest, TheBinaryRefusesASelectionGitCannotGive) {
  GitRepo repo;
  make_changed_project(repo);
  const std::string root = repo.path().string();
  // The equals sign attaches the dash to --since as its value.
  testing::Outcome dash = testing::run_ostrivel({"check", root, "--since=-"});
  EXPECT_EQ(dash.status, 2);
  EXPECT_EQ(dash.out, "");
  EXPECT_EQ(dash.err,
            "ostrivel: invalid --since ref `-` — it begins with `-`, so git would read it as an "
            "option\n");
  testing::Outcome unknown = testing::run_ostrivel({"check", root, "--since", "no-such-ref"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_TRUE(unknown.err.starts_with("ostrivel: git could not list changed files: fatal: "))
      << unknown.err;
  // The project has a cross-file rule, so a selected run would have a note to print; a failed
  // selection must report the error without it.
  EXPECT_EQ(unknown.err.find("note:"), std::string::npos);
}

}  // namespace
}  // namespace ostrivel::cli
