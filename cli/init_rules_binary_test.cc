// `init`, `rules` and `explain` end to end through the built binary: the starter files, the
// `.gitignore` update, links never written through, and the listing and card goldens.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/init_command.h"
#include "cli/test_files.h"
#include "cli/test_process.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::cli {
namespace {

namespace fs = std::filesystem;
using ostrivel::testing::read_file;
using ostrivel::testing::TempDir;
using testing::golden;
using testing::Outcome;
using testing::run_ostrivel;

// The leading line feed leaves an empty line between the list of what was made and this hint.
// Tests append it last, after the `.gitignore` line when there is one.
const std::string kRunLine =
    "\nrun `ostrivel check` to try it, and `ostrivel explain local/no-debugger` to see what a "
    "rule card looks like\n";
// Holds only the two added lines. The empty separator line is left out because a missing or empty
// `.gitignore` gets none, so cases with older text spell out that line feed themselves.
const std::string kAdded = "# ostrivel's content-addressed cache\n.ostrivel/\n";

// Joins with a plain "/", so `root` must come without a trailing slash. The order is checked too:
// the config first, then the rule.
std::string created(const std::string& root) {
  return "created " + root + "/ostrivel.config.ts\ncreated " + root +
         "/ostrivel/rules/no-debugger.ts\n";
}

TEST(InitBinaryTest, StarterProjectChecksAndExplainsItsRule) {
  TempDir dir;
  const std::string root = dir.path().string();
  Outcome init = run_ostrivel({"init", root});
  EXPECT_EQ(init.status, 0) << init.err;
  EXPECT_EQ(init.err, "");
  EXPECT_EQ(init.out, created(root) + kRunLine);
  const std::string config = read_file(dir.path() / "ostrivel.config.ts");
  const std::string rule = read_file(dir.path() / "ostrivel/rules/no-debugger.ts");
  EXPECT_EQ(config, kStarterConfig);
  EXPECT_EQ(rule, kStarterRule);
  // The comparisons above follow the constants wherever they go, so an edit to a starter text
  // would still pass them. These byte counts catch it and have to be changed along with an
  // intended edit.
  EXPECT_EQ(config.size(), 303u);
  EXPECT_EQ(rule.size(), 875u);
  EXPECT_FALSE(fs::exists(dir.path() / ".gitignore"));  // no repository here

  // Both files hold the same statement, so only the name can explain why the test file stays out
  // of the report. In pay.ts the keyword follows two spaces on the second line, which gives the
  // position 2:3 counted from one.
  dir.write("src/pay.ts", "export function pay() {\n  debugger\n}\n");
  dir.write("src/pay.test.ts", "export function t() {\n  debugger\n}\n");
  Outcome check = run_ostrivel({"check", root, "--format", "agent", "--no-cache"});
  EXPECT_EQ(check.status, 1) << check.err;
  EXPECT_NE(check.out.find("## local/no-debugger\n"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("  src/pay.ts:2:3\n"), std::string::npos) << check.out;
  EXPECT_EQ(check.out.find("pay.test.ts"), std::string::npos) << check.out;

  Outcome explain = run_ostrivel({"explain", "local/no-debugger", root});
  EXPECT_EQ(explain.status, 0) << explain.err;
  EXPECT_EQ(explain.out,
            "local/no-debugger  [error]\n\ndebugger statement\n\nFix: remove it before "
            "committing\n\nBad:  function pay() { debugger; }\nGood: function pay() { /* ... */ "
            "}\n");
  // The id without its `local/` prefix is not accepted as a short form: it fails with status 2 and
  // only yields a suggestion. The configured list also shows the second rule that the starter
  // config turns on.
  Outcome near = run_ostrivel({"explain", "no-debugger", root});
  EXPECT_EQ(near.status, 2);
  EXPECT_EQ(near.err,
            "ostrivel: no rule `no-debugger` is configured\n  did you mean: local/no-debugger\n"
            "  configured: ostrivel/no-default-export, local/no-debugger\n");
}

TEST(InitBinaryTest, RefusesToOverwriteWithoutForce) {
  TempDir dir;
  const fs::path root = dir.path() / "newproj";  // created with its folders
  // An assertion that stops the test, since the steps below need both starter files in place.
  ASSERT_EQ(run_ostrivel({"init", root.string()}).out, created(root.string()) + kRunLine);

  // Leaves one of the two files, so the refusal has to cover the pair: the missing config must not
  // be written while the rule file blocks the run.
  fs::remove(root / "ostrivel.config.ts");
  Outcome one = run_ostrivel({"init", root.string()});
  EXPECT_EQ(one.status, 2);
  EXPECT_EQ(one.out, "");
  EXPECT_EQ(one.err, "ostrivel: a file already exist(s):\n    " + root.string() +
                         "/ostrivel/rules/no-debugger.ts\n  pass --force to overwrite\n");
  EXPECT_FALSE(fs::exists(root / "ostrivel.config.ts"));

  // Text that differs from the starter shows whether a refused run left the file alone.
  dir.write("newproj/ostrivel.config.ts", "// mine\n");
  // The trailing slash must not show up as a double slash in the listed paths. With two files in
  // the way the message also changes from "a file" to "files".
  Outcome both = run_ostrivel({"init", root.string() + "/"});
  EXPECT_EQ(both.err, "ostrivel: files already exist(s):\n    " + root.string() +
                          "/ostrivel.config.ts\n    " + root.string() +
                          "/ostrivel/rules/no-debugger.ts\n  pass --force to overwrite\n");
  EXPECT_EQ(read_file(root / "ostrivel.config.ts"), "// mine\n");

  Outcome forced = run_ostrivel({"init", root.string(), "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(read_file(root / "ostrivel.config.ts"), kStarterConfig);

  // A root that is a regular file cannot become a folder.
  dir.write("plain", "x");
  // Only the start of the message is compared; the reason after the colon is left open.
  Outcome file_root = run_ostrivel({"init", (dir.path() / "plain").string()});
  EXPECT_EQ(file_root.status, 2);
  EXPECT_TRUE(file_root.err.starts_with("ostrivel: cannot create `" +
                                        (dir.path() / "plain").string() + "`: "))
      << file_root.err;
}

TEST(InitBinaryTest, DanglingLinkIsNeverWrittenThrough) {
  TempDir dir;
  const fs::path outside = dir.path() / "outside.ts";
  fs::create_directory(dir.path() / "root");
  const fs::path config = dir.path() / "root/ostrivel.config.ts";
  // The target does not exist, so a check that follows links finds no file here, while the link
  // itself still occupies the name. Writing through it would create `outside`, which is what the
  // later checks look for.
  fs::create_symlink(outside, config);

  Outcome plain = run_ostrivel({"init", (dir.path() / "root").string()});
  EXPECT_EQ(plain.status, 2);
  EXPECT_EQ(plain.out, "");
  // This is the failure of the write itself (error 17 is EEXIST), not the "already exist(s)"
  // refusal with its hint about --force.
  EXPECT_EQ(plain.err,
            "ostrivel: cannot write `" + config.string() + "`: File exists (os error 17)\n");
  EXPECT_FALSE(fs::exists(outside));

  // --force replaces the link itself.
  Outcome forced = run_ostrivel({"init", (dir.path() / "root").string(), "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  // `is_symlink` looks at the entry itself without following it, so this tells a replaced link
  // from one that was written through.
  EXPECT_FALSE(fs::is_symlink(config));
  EXPECT_EQ(read_file(config), kStarterConfig);
  EXPECT_FALSE(fs::exists(outside));
}

TEST(InitBinaryTest, GitignoreGainsTheCacheFolderOnce) {
  // `after` also decides the expected output: the "added" line is due just when it differs from
  // `before`.
  struct Case {
    std::string name;
    std::optional<std::string> before;  // none: no .gitignore
    std::string after;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, kAdded},
      {"empty", "", kAdded},
      {"no final line feed", "node_modules", "node_modules\n\n" + kAdded},
      {"final line feed", "node_modules\n", "node_modules\n\n" + kAdded},
      {"listed with spaces", "dist\n  .ostrivel  \n", "dist\n  .ostrivel  \n"},
      {"listed with a slash, CRLF, last line", "dist\r\n.ostrivel/", "dist\r\n.ostrivel/"},
      {"near misses", "/.ostrivel/\n.ostrivel/*\n.ostrivel/cache\n",
       "/.ostrivel/\n.ostrivel/*\n.ostrivel/cache\n\n" + kAdded},
      {"not UTF-8", "caf\xe9\r\n\xff", "caf\xe9\r\n\xff\n\n" + kAdded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // An empty folder of this name is enough for the root to count as a repository; without it
    // `.gitignore` would be left alone.
    fs::create_directory(dir.path() / ".git");
    if (c.before) dir.write(".gitignore", *c.before);
    const std::string root = dir.path().string();
    Outcome init = run_ostrivel({"init", root});
    EXPECT_EQ(init.status, 0) << init.err;
    // A missing file is tested first, as `*c.before` may only be read when there is a value.
    const bool changed = !c.before || *c.before != c.after;
    EXPECT_EQ(init.out,
              created(root) + (changed ? "added .ostrivel/ to .gitignore\n" : "") + kRunLine);
    EXPECT_EQ(read_file(dir.path() / ".gitignore"), c.after);
    // A second run with --force finds the lines and adds nothing.
    Outcome again = run_ostrivel({"init", root, "--force"});
    EXPECT_EQ(again.out, created(root) + kRunLine);
    EXPECT_EQ(read_file(dir.path() / ".gitignore"), c.after);
  }
}

TEST(RulesBinaryTest, ListingAndCardsMatchTheirGoldens) {
  // The fixture is used in place in the source tree, not copied, so the commands must leave
  // nothing behind in it; the last check of this test looks for that.
  const std::string root =
      (ostrivel::testing::source_dir() / "tests/fixtures/cli-rules-project").string();
  struct Case {
    std::vector<std::string> args;
    std::string golden;
  };
  const std::vector<Case> cases = {
      {{"rules", root}, "rules.txt"},
      {{"rules", root, "--json"}, "rules.json"},
      {{"explain", "local/no-debugger-print", root}, "explain.txt"},
      {{"explain", "local/unique-names", root}, "explain_cross_file.txt"},
      {{"explain", "local/unique-names", root, "--json"}, "explain_cross_file.json"},
  };
  for (const Case& c : cases) {
    // The golden's name is unique to its case, so it serves as the label in a failure.
    SCOPED_TRACE(c.golden);
    Outcome run = run_ostrivel(c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, golden(c.golden));
  }
  EXPECT_FALSE(fs::exists(fs::path(root) / ".ostrivel"));  // the cache is neither read nor written
}

TEST(RulesBinaryTest, UnknownRulesAreSuggestedBySubstring) {
  const std::string root =
      (ostrivel::testing::source_dir() / "tests/fixtures/cli-rules-project").string();
  // The order matters, since the message is compared as a whole. `local/retired` is missing
  // because a rule that is off does not count as configured.
  const std::string all = "local/no-debugger, local/no-debugger-print, local/unique-names";
  struct Case {
    std::string rule;
    std::string hint;
  };
  // A suggestion is due when either id contains the other: "no-debugger" lies within two ids,
  // while "local/no-debugger-extra" contains just one. The leading space works the same way as the
  // suffix. Case is significant, so the upper-case id gets no hint, and the empty string lies
  // within every id, so it suggests them all.
  const std::vector<Case> cases = {
      {"no-debugger", "local/no-debugger, local/no-debugger-print"},
      {"local/no-debugger-extra", "local/no-debugger"},
      {" local/no-debugger", "local/no-debugger"},
      {"LOCAL/NO-DEBUGGER", ""},
      {"local/retired", ""},  // configured but off
      {"", all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    // With no hint the whole "did you mean" line is dropped, including its line feed.
    const std::string expected = "ostrivel: no rule `" + c.rule + "` is configured" +
                                 (c.hint.empty() ? "" : "\n  did you mean: " + c.hint) +
                                 "\n  configured: " + all + "\n";
    // `--json` must not change a failure: the same plain text goes to standard error and standard
    // output stays empty.
    for (bool json : {false, true}) {
      std::vector<std::string> args = {"explain", c.rule, root};
      if (json) args.push_back("--json");
      Outcome run = run_ostrivel(args);
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, expected);
    }
  }
}

TEST(RulesBinaryTest, EmptyAndBrokenProjects) {
  TempDir dir;
  dir.write(
      "ostrivel.config.ts",
      "import { defineConfig } from 'ostrivel'\nexport default defineConfig({ rules: [] })\n");
  const std::string root = dir.path().string();
  // With no rules the listing is empty, and the line feed before the count remains.
  EXPECT_EQ(run_ostrivel({"rules", root}).out, "\n0 rule(s) configured\n");
  EXPECT_EQ(run_ostrivel({"rules", root, "--json"}).out,
            "{\n  \"declared\": 0,\n  \"enabled\": 0,\n  \"rules\": [],\n  \"version\": 1\n}\n");
  EXPECT_EQ(run_ostrivel({"explain", "x", root}).err,
            "ostrivel: no rule `x` is configured\n  configured: none\n");

  // The folder stays and only the config goes, so the failure below is about the config and not
  // the root.
  fs::remove(dir.path() / "ostrivel.config.ts");
  for (const char* command : {"rules", "explain"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command, root};
    // `explain` takes the rule before the root, so the id goes in at index 1, giving {"explain",
    // "local/x", root}.
    if (std::string(command) == "explain") args.insert(args.begin() + 1, "local/x");
    Outcome run = run_ostrivel(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("ostrivel: no config found in `")) << run.err;
  }
}

}  // namespace
}  // namespace ostrivel::cli
