// `check` end to end through the built binary: git selections in real repositories, the run
// switches, the run budget, the refused options, paths that are not UTF-8 and the report's
// colours on stdout.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/test_files.h"
#include "cli/test_git_repo.h"
#include "cli/test_json_report.h"
#include "cli/test_process.h"
#include "core/text.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::cli {
namespace {

namespace fs = std::filesystem;
using testing::GitRepo;
using testing::Outcome;
using testing::parsed;
using testing::run_ostrivel;
using testing::run_program;
using testing::violations_of;
using Lines = std::vector<std::string>;

const std::string kAppleName = "src/\xc3\xa4pfel.ts";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool coloured(const std::string& text) { return contains(text, "\x1b["); }

/// Copies the fixture project's files into `root`.
void copy_fixture(const fs::path& root) { testing::copy_fixture("cli-check-project", root); }

std::string note_for(const std::string& flag) {
  return "note: " + flag +
         " does not run cross-file rules, because they need the whole corpus\n"
         "               not run: ostrivel/no-circular-imports\n"
         "               run `ostrivel check` with no file selection to include them\n";
}

TEST(CheckBinaryTest, SinceAndStagedCheckOnlyWhatGitReports) {
  GitRepo repo;
  copy_fixture(repo.path());
  repo.write(".gitignore", "*.log.ts\n.ostrivel/\n");
  repo.git("add -A");
  repo.git("commit -q -m base");
  const std::string root = repo.path().string();
  const std::string local_only = (repo.path() / "local-only.config.ts").string();

  // Nothing changed: the note still names the cross-file rule, and no file is checked.
  Outcome unchanged = run_ostrivel({"check", root, "--since", "HEAD", "--format", "json"});
  EXPECT_EQ(unchanged.status, 0);
  EXPECT_EQ(unchanged.err, note_for("--since"));
  EXPECT_EQ(parsed(unchanged).value("files_discovered", -1), 0);
  EXPECT_EQ(violations_of(parsed(unchanged)), Lines{});

  // A tracked edit and an untracked file with a non-ASCII name are checked; the untouched
  // src/a.ts and the ignored file are not, although both hold a finding.
  repo.write("src/b.ts", "export const b = 3\ndebugger\n");
  repo.write(kAppleName, "debugger\n");
  repo.write("src/debug.log.ts", "debugger\n");
  Outcome since = run_ostrivel({"check", root, "--since", "HEAD", "--format", "json"});
  EXPECT_EQ(since.status, 1);
  EXPECT_EQ(since.err, note_for("--since"));
  EXPECT_EQ(parsed(since).value("files_discovered", -1), 2);
  EXPECT_EQ(violations_of(parsed(since)),
            (Lines{"local/no-debugger src/b.ts:2", "local/no-debugger " + kAppleName + ":1"}));
  Outcome human = run_ostrivel({"check", root, "--since=HEAD"});
  EXPECT_TRUE(contains(human.out, kAppleName + ":1:1 error [local/no-debugger]")) << human.out;

  // Only the index counts for --staged; without cross-file rules there is no note.
  repo.git("add '" + kAppleName + "'");
  Outcome staged =
      run_ostrivel({"check", root, "--staged", "--config", local_only, "--format", "json"});
  EXPECT_EQ(staged.status, 1);
  EXPECT_EQ(staged.err, "");
  EXPECT_EQ(violations_of(parsed(staged)), Lines{"local/no-debugger " + kAppleName + ":1"});
  Outcome staged_note = run_ostrivel({"check", root, "--staged", "--format", "json"});
  EXPECT_EQ(staged_note.err, note_for("--staged"));
  EXPECT_EQ(violations_of(parsed(staged_note)), violations_of(parsed(staged)));

  // A whole-project run sees every finding git was not asked about.
  Outcome all = run_ostrivel({"check", root, "--config", local_only, "--format", "json"});
  EXPECT_EQ(all.err, "");
  EXPECT_EQ(violations_of(parsed(all)),
            (Lines{"local/no-debugger src/a.ts:2", "local/no-debugger src/b.ts:2",
                   "local/no-debugger " + kAppleName + ":1"}));
}

// Git lists the selection while the project loads: outside a repository a project that does not
// load still fails as it does, and one that loads fails as git does.
TEST(CheckBinaryTest, ALoadErrorComesBeforeAGitError) {
  ostrivel::testing::TempDir dir;
  copy_fixture(dir.path());
  const std::string root = dir.path().string();
  for (const char* flag : {"--staged", "--since=HEAD"}) {
    SCOPED_TRACE(flag);
    Outcome unloaded = run_ostrivel({"check", root, flag, "--config", "no-such.config.ts"});
    EXPECT_EQ(unloaded.status, 2);
    EXPECT_EQ(unloaded.err, "ostrivel: no config at `no-such.config.ts`\n");
    Outcome loaded = run_ostrivel({"check", root, flag});
    EXPECT_EQ(loaded.status, 2);
    EXPECT_TRUE(loaded.err.starts_with("ostrivel: git could not list changed files: "))
        << loaded.err;
    EXPECT_EQ(loaded.out, "");
    EXPECT_FALSE(fs::exists(dir.path() / ".ostrivel"));
  }
}

TEST(CheckBinaryTest, RefusedOptionsAndRefsStopBeforeAnyCheck) {
  GitRepo repo;
  copy_fixture(repo.path());
  repo.git("add -A");
  repo.git("commit -q -m base");
  const std::string root = repo.path().string();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--since", "-"},
       "ostrivel: invalid --since ref `-` — it begins with `-`, so git would read it as an "
       "option\n"},
      {{"--timeout", "0"}, "ostrivel: --timeout must be greater than zero\n"},
      {{"--timeout=0", "--staged"}, "ostrivel: --timeout must be greater than zero\n"},
      {{"--format", "xml"},
       "ostrivel: unknown --format `xml`\n  expected: human, json, sarif, agent\n"},
      {{"--timeout", "0", "--format=Json"},
       "ostrivel: unknown --format `Json`\n  expected: human, json, sarif, agent\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"check", root};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome got = run_ostrivel(args);
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, c.err);
    EXPECT_FALSE(fs::exists(repo.path() / ".ostrivel"));
  }
}

TEST(CheckBinaryTest, APathThatIsNotUtf8IsRefusedForWhatItIs) {
  // A config in a folder, or a file, whose name is not UTF-8 cannot be named as a module: the
  // refusal names the path and what is wrong with it, before any JavaScript runs. A name that
  // is UTF-8 but not ASCII loads.
  const std::string kConfig =
      "import { defineConfig } from 'ostrivel'\nexport default defineConfig({ rules: [] })\n";
  const std::string kRefusal =
      "not valid UTF-8 \u2014 modules are named by their paths, and a module name is text\n";
  struct Case {
    std::string folder;
    std::string config;  ///< given with --config when not the default name
    std::string bad_name;
  };
  const std::vector<Case> cases = {
      {"q\xff", "ostrivel.config.ts", "q\uFFFD"},
      {"deep/\xfe\xfe/app", "ostrivel.config.ts", "\uFFFD\uFFFD"},
      {"app", "c\xc3.ts", "c\uFFFD.ts"},
      {"\xc3\xbc"
       "ber",
       "ostrivel.config.ts", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + " " + c.config);
    ostrivel::testing::TempDir dir;
    const fs::path root = dir.path() / c.folder;
    fs::create_directories(root);
    std::ofstream(root / c.config) << kConfig;
    std::vector<std::string> args = {"check", root.string()};
    if (c.config != "ostrivel.config.ts")
      args.insert(args.end(), {"--config", (root / c.config).string()});
    Outcome got = run_ostrivel(args);
    if (c.bad_name.empty()) {
      EXPECT_EQ(got.status, 0) << got.err;
      continue;
    }
    const std::string shown = core::decode_utf8_lossy((root / c.config).native());
    const std::string canonical =
        core::decode_utf8_lossy((fs::canonical(root) / c.config).native());
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "ostrivel: cannot load config `" + shown + "`: the path `" + canonical +
                           "` is " + kRefusal + "  rename `" + c.bad_name +
                           "` to a name that is valid UTF-8\n");
    EXPECT_FALSE(fs::exists(root / ".ostrivel"));
  }
}

TEST(CheckBinaryTest, SwitchesChangeTheStatusCacheAndSuppressionReport) {
  const Lines debugger = {"local/no-debugger src/a.ts:2"};
  const Lines with_unused = {"local/no-debugger src/a.ts:2", "ostrivel/suppression src/a.ts:3"};
  struct Case {
    std::vector<std::string> args;
    int status;
    Lines violations;
    bool warn_only = false;
    bool cache_written = true;
  };
  const std::vector<Case> cases = {
      {{"--format", "json"}, 1, debugger},
      {{"--format=json", "--warn-only"}, 0, debugger, true},
      {{"--format=json", "--no-cache"}, 1, debugger, false, false},
      {{"--format=json", "--report-unused-suppressions"}, 1, with_unused},
      {{"--format=json", "--report-unused-suppressions", "--warn-only", "--no-cache"},
       0,
       with_unused,
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ostrivel::testing::TempDir dir;
    copy_fixture(dir.path());
    std::vector<std::string> args = {"check", dir.path().string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome got = run_ostrivel(args);
    EXPECT_EQ(got.status, c.status) << got.err;
    EXPECT_EQ(got.err, "");
    const nlohmann::json report = parsed(got);
    EXPECT_EQ(violations_of(report), c.violations);
    EXPECT_EQ(report.value("warn_only", !c.warn_only), c.warn_only);
    EXPECT_EQ(fs::exists(dir.path() / ".ostrivel/cache"), c.cache_written);
  }

  // Both spellings of a valued option give the same report.
  ostrivel::testing::TempDir dir;
  copy_fixture(dir.path());
  const std::string root = dir.path().string();
  const Outcome joined = run_ostrivel({"check", root, "--format=sarif", "--no-cache"});
  const Outcome apart = run_ostrivel({"check", root, "--format", "sarif", "--no-cache"});
  EXPECT_EQ(joined.status, 1);
  EXPECT_TRUE(contains(joined.out, "\"results\"")) << joined.out;
  EXPECT_EQ(joined.out, apart.out);
}

TEST(CheckBinaryTest, TimeoutReplacesTheConfiguredRunBudget) {
  ostrivel::testing::TempDir dir;
  copy_fixture(dir.path());
  const std::string root = dir.path().string();
  const std::string slow = (dir.path() / "slow.config.ts").string();
  // The config's own budgets are generous: without --timeout the slow rule finishes.
  Outcome generous = run_ostrivel({"check", root, "--config", slow, "--no-cache"});
  EXPECT_EQ(generous.status, 0) << generous.err;

  Outcome tight = run_ostrivel({"check", root, "--config", slow, "--no-cache", "--timeout", "1"});
  EXPECT_EQ(tight.status, 2);
  EXPECT_EQ(tight.out, "");
  // The budget stops whichever JavaScript runs when it is spent: the worker's evaluation of the
  // config (a few milliseconds), or else the slow rule on the first file.
  const std::string config_stopped = "ostrivel: could not start a worker: config `" + slow +
                                     "` failed to evaluate\nthe run exceeded its 1ms budget after ";
  EXPECT_TRUE(tight.err.starts_with(config_stopped) ||
              tight.err.starts_with("ostrivel: rule `local/slow` failed on `src/a.ts`\nthe run "
                                    "exceeded its 1ms budget after "))
      << tight.err;
  EXPECT_TRUE(
      tight.err.ends_with("\n  raise it with `--timeout`, or narrow what is being checked\n"))
      << tight.err;
}

TEST(CheckBinaryTest, TimeoutNeverFailsARunThatRunsNoJavaScript) {
  ostrivel::testing::TempDir dir;
  copy_fixture(dir.path());
  fs::remove_all(dir.path() / "src");
  for (int i = 0; i < 400; ++i) dir.write("src/f" + std::to_string(i) + ".ts", "export {}\n");
  const std::string root = dir.path().string();
  const std::string config = (dir.path() / "local-only.config.ts").string();
  const Outcome cold = run_ostrivel({"check", root, "--config", config});
  ASSERT_EQ(cold.status, 0) << cold.err;
  // Every file is taken from the cache: no sandbox is built, and no JavaScript runs.
  const Outcome warm = run_ostrivel({"check", root, "--config", config, "--timeout", "1"});
  EXPECT_EQ(warm.status, 0) << warm.err;
  EXPECT_EQ(warm.err, "");
  EXPECT_EQ(warm.out, cold.out);
  EXPECT_TRUE(contains(warm.out, "no violations in 400 file(s)")) << warm.out;

  // A budget of 0: files without a match need no JavaScript; the first one with a match asks
  // for a worker, whose evaluation of the config is stopped before it starts.
  dir.write("zero.config.ts",
            "import { defineConfig } from 'ostrivel'\nimport { noDebugger } from './rules/local'\n"
            "export default defineConfig({ include: ['src/**'], timeouts: { global: 0 }, rules: "
            "[noDebugger] })\n");
  const std::string zero = (dir.path() / "zero.config.ts").string();
  const Outcome quiet = run_ostrivel({"check", root, "--config", zero, "--no-cache"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_TRUE(contains(quiet.out, "no violations in 400 file(s)")) << quiet.out;
  dir.write("src/f7.ts", "debugger\n");
  const Outcome stopped = run_ostrivel({"check", root, "--config", zero, "--no-cache"});
  EXPECT_EQ(stopped.status, 2);
  EXPECT_EQ(stopped.out, "");
  EXPECT_TRUE(stopped.err.starts_with("ostrivel: could not start a worker: config `"))
      << stopped.err;
  EXPECT_TRUE(contains(stopped.err, "` failed to evaluate\nthe run exceeded its 0ns budget after "))
      << stopped.err;
}

// The time limits that no config chooses: the config is evaluated under the bootstrap's fixed
// limits whatever its own `timeouts` say (1 s for its top-level code, 1 s for the reading of its
// export, 64 MiB), and a config without `timeouts` gives its rules 1 s per call. The tests run a
// build of the program with those time limits lifted, so that no test meets them by accident on
// a busy machine; the cases that meet them on purpose run the shipped program, and the limits
// that the test build keeps are met by both.
TEST(CheckBinaryTest, TheTimeLimitsThatNoConfigChooses) {
  ostrivel::testing::TempDir dir;
  dir.write("src/a.ts", "export {}\n");
  const std::string loops =
      "{ id: 'local/loops', query: '(program) @p', check() { for (;;) {} },\n"
      "  card: { message: 'm', remediation: 'r', examples: { bad: 'b', good: 'g' } } }";
  const std::string evaluation = "ostrivel: config `" +
                                 (dir.path() / "ostrivel.config.js").string() +
                                 "` failed to evaluate\n";
  const std::string call = "ostrivel: rule `local/loops` failed on `src/a.ts`\n";
  const std::string per_call = "rule execution exceeded its 1s budget\n";
  const std::string memory = "rule execution exceeded its 67108864 byte memory ceiling\n";
  struct Case {
    std::string config;
    std::string error;  // the start of stderr
    std::vector<std::string> programs;
  };
  const std::vector<Case> cases = {
      {"for (;;) {}\nexport default { rules: [] }\n",
       evaluation + per_call,
       {OSTRIVEL_SHIPPED_BINARY}},
      {"export default {\n  timeouts: { rule: 600000, global: 600000 },\n"
       "  get rules() { for (;;) {} },\n}\n",
       evaluation + per_call,
       {OSTRIVEL_SHIPPED_BINARY}},
      {"export default { rules: [" + loops + "] }\n", call + per_call, {OSTRIVEL_SHIPPED_BINARY}},
      // Not lifted: what the config sets, and the memory ceiling, which is no matter of time.
      {"export default { timeouts: { rule: 100 }, rules: [" + loops + "] }\n",
       call + "rule execution exceeded its 100ms budget\n",
       {OSTRIVEL_SHIPPED_BINARY, OSTRIVEL_BINARY}},
      {"globalThis.hoard = 'x'.repeat(80 << 20)\nexport default { timeouts: { rule: 600000 } }\n",
       evaluation + memory,
       {OSTRIVEL_SHIPPED_BINARY, OSTRIVEL_BINARY}},
  };
  for (const Case& c : cases) {
    dir.write("ostrivel.config.js", c.config);
    for (const std::string& program : c.programs) {
      SCOPED_TRACE(program + ": " + c.config);
      const Outcome run = run_program(program, {"check", dir.path().string(), "--no-cache"},
                                      {"PATH=/usr/bin:/bin"});
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_TRUE(run.err.starts_with(c.error)) << run.err;
    }
  }
}

// A file whose parse cannot end (a typo on which the TSX grammar's error recovery never ends)
// is named on stderr, cold and warm alike, and not counted as checked; the other files' report
// and status are what they would be without it.
TEST(CheckBinaryTest, AFileWhoseParseCannotEndIsNamedOnStderr) {
  ostrivel::testing::TempDir dir;
  copy_fixture(dir.path());
  dir.write("local.config.ts",
            "import { defineConfig } from 'ostrivel'\nimport { noDebugger } from './rules/local'\n"
            "export default defineConfig({ include: ['src/**'], rules: [noDebugger] })\n");
  dir.write("src/list.tsx",
            "export const List = () => <ul className=\"l\">{f()}</ul>\ne={a'':``)u,n=0s\n");
  const std::string root = dir.path().string();
  const std::string config = (dir.path() / "local.config.ts").string();
  const Outcome plain = run_ostrivel({"check", root, "--config", config, "--no-cache"});
  const std::string note =
      "note: `src/list.tsx` was not checked \u2014 its parse did not end (error recovery made no "
      "progress past byte ";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check", root, "--config", config},
        std::vector<std::string>{"check", root, "--config", config}}) {
    const Outcome run = run_ostrivel(args);
    EXPECT_EQ(run.status, plain.status);
    EXPECT_EQ(run.out, plain.out);
    EXPECT_TRUE(run.err.starts_with(note)) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  EXPECT_TRUE(plain.err.starts_with(note)) << plain.err;
  EXPECT_TRUE(contains(plain.out, "across 2 file(s) checked")) << plain.out;
  const Outcome json = run_ostrivel({"check", root, "--config", config, "--format", "json"});
  EXPECT_EQ(parsed(json).value("files_parsed", 0), 2) << json.out;
  EXPECT_EQ(parsed(json).value("files_discovered", 0), 3) << json.out;
}

TEST(CheckBinaryTest, ReportColourFollowsStdoutAndNoColorOnly) {
#ifndef __linux__
  GTEST_SKIP() << "drives util-linux script(1)";
#endif
  ostrivel::testing::TempDir dir;
  copy_fixture(dir.path());
  struct Case {
    std::string command;  // run by script(1) on a pseudo-terminal
    std::vector<std::string> env;
    bool colour;
  };
  const std::string check = "\"$BIN\" check \"$DIR\"";
  const std::vector<Case> cases = {
      {check, {"TERM=xterm"}, true},
      {check, {"TERM=xterm", "NO_COLOR=1"}, false},
      {check, {"TERM=xterm", "NO_COLOR="}, true},
      // The parser's colour variables do not reach the report.
      {check, {"TERM=xterm", "CLICOLOR=0"}, true},
      {check, {"TERM=dumb"}, true},
      {check + " | cat", {"TERM=xterm"}, false},
      {check + " | cat", {"TERM=xterm", "CLICOLOR_FORCE=1"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + ::testing::PrintToString(c.env));
    std::vector<std::string> env = c.env;
    env.push_back(std::string("BIN=") + OSTRIVEL_BINARY);
    env.push_back("DIR=" + dir.path().string());
    env.push_back("PATH=/usr/bin:/bin");
    Outcome got = run_program("/usr/bin/script", {"-qec", c.command, "/dev/null"}, env);
    EXPECT_TRUE(contains(got.out, "debugger left in")) << got.out;
    EXPECT_EQ(coloured(got.out), c.colour) << got.out;
  }
  // Redirected to a file, whatever the environment says.
  Outcome to_file = run_ostrivel({"check", dir.path().string()},
                                 {"PATH=/usr/bin:/bin", "TERM=xterm", "CLICOLOR_FORCE=1"});
  EXPECT_EQ(to_file.status, 1);
  EXPECT_FALSE(coloured(to_file.out)) << to_file.out;
}

}  // namespace
}  // namespace ostrivel::cli
