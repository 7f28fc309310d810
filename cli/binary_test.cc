// End-to-end tests of the command line through the built binary: streams, statuses, help
// goldens, colours and start-up hardening.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cli/test_process.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::cli {
namespace {

using testing::Outcome;
using testing::run_ostrivel;
using testing::run_program;

// Runs the built binary as a child process and checks its exit status, stdout and stderr. Many
// command lines live in one table, whose rows go through check_case: a row names one of three
// outcomes and the pieces of text that stderr must hold. The remaining tests need more than a row
// can say, such as comparing two runs, invoking the binary under another name, comparing whole
// help texts with stored files or closing a stream. Parser errors and command failures both exit
// with 2, so the tests tell them apart by how stderr begins.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

enum class Expect {
  kHelp,   // status 0, text on stdout only
  kUsage,  // status 2, a parser error on stderr only
  kError,  // parsed; the command fails with "ostrivel: " and its error
};

// args leaves out the program name. Each piece in err_has must occur somewhere in stderr, in no
// set order; leaving it out checks only what expect demands.
struct Case {
  std::vector<std::string> args;
  Expect expect;
  std::vector<std::string> err_has = {};
};

void check_case(const Case& c) {
  // All rows share the assertions below, so the trace is what names the failing command line.
  SCOPED_TRACE(::testing::PrintToString(c.args));
  Outcome got = run_ostrivel(c.args);
  switch (c.expect) {
    case Expect::kHelp:
      EXPECT_EQ(got.status, 0);
      // Only presence is checked here; the golden test compares the wording of five help texts.
      EXPECT_FALSE(got.out.empty());
      EXPECT_EQ(got.err, "");
      break;
    case Expect::kUsage:
      EXPECT_EQ(got.status, 2);
      EXPECT_EQ(got.out, "");
      EXPECT_TRUE(got.err.starts_with("error: ")) << got.err;
      EXPECT_TRUE(got.err.ends_with("For more information, try '--help'.\n")) << got.err;
      // Shows that the command reported no error of its own. The usage line may name the program,
      // but without the colon, as in Usage: ostrivel check, so it does not trip this.
      EXPECT_FALSE(contains(got.err, "ostrivel: ")) << got.err;
      break;
    case Expect::kError:
      EXPECT_EQ(got.status, 2);
      EXPECT_EQ(got.out, "");
      EXPECT_TRUE(got.err.starts_with("ostrivel: ")) << got.err;
      break;
  }
  for (const std::string& part : c.err_has) EXPECT_TRUE(contains(got.err, part)) << got.err;
}

TEST(BinaryTest, CommandLinesGiveTheirStreamsAndStatuses) {
  // A root that should not exist on the machine. A command given it gets through the parser and
  // then fails in its own work, so an error about this path proves that the arguments were
  // accepted.
  const std::string kMissing = "/nonexistent-ostrivel-root";
  // Some rows mark a limit from both sides: --timeout=18446744073709551615 is the largest 64-bit
  // value and fails only on the missing root, while 18446744073709551616 is refused by the parser.
  // --timeout -1 and --timeout=-1 both fail, but the first for want of a value and the second for
  // a bad one.
  const std::vector<Case> cases = {
      {{"--help"}, Expect::kHelp},
      {{"-h"}, Expect::kHelp},
      {{"help"}, Expect::kHelp},
      {{"help", "explain"}, Expect::kHelp},
      {{"check", "-h"}, Expect::kHelp},
      {{"check", "--staged", "--since", "x", "--help"}, Expect::kHelp},
      {{"help", "nope"}, Expect::kUsage, {"unrecognized subcommand 'nope'"}},
      {{"check", "--version"}, Expect::kUsage, {"unexpected argument '--version' found"}},
      {{"-V", "check"}, Expect::kHelp},
      // Every command parses and goes on to its work.
      {{"check", kMissing}, Expect::kError, {"ostrivel: cannot use `/nonexistent-ostrivel-root`"}},
      {{"check", "--watch", kMissing}, Expect::kError, {"ostrivel: cannot watch `"}},
      {{"check", "--fix", "--profile", kMissing}, Expect::kError, {"cannot use `"}},
      {{"server", "--protocol", "nope"}, Expect::kError, {"unknown --protocol `nope`"}},
      {{"init", "--force", "/dev/null/x"}, Expect::kError, {"cannot create `/dev/null/x`: "}},
      {{"rules", "--json", kMissing}, Expect::kError, {"cannot use `"}},
      {{"explain", "local/x", kMissing}, Expect::kError, {"cannot use `"}},
      // Conflicts, in either order.
      {{"check", "--since", "main", "--staged"},
       Expect::kUsage,
       {"the argument '--since <REF>' cannot be used with '--staged'"}},
      {{"check", "--staged", "--since", "main"},
       Expect::kUsage,
       {"the argument '--staged' cannot be used with '--since <REF>'"}},
      {{"check", "--watch", "--fix"}, Expect::kUsage, {"'--watch' cannot be used with '--fix'"}},
      {{"check", "--fix", "--watch"}, Expect::kUsage, {"'--fix' cannot be used with '--watch'"}},
      // Repeats and surplus arguments.
      {{"check", "--staged", "--staged"},
       Expect::kUsage,
       {"the argument '--staged' cannot be used multiple times"}},
      {{"check", "--format", "json", "--format=sarif"},
       Expect::kUsage,
       {"'--format <FORMAT>' cannot be used multiple times"}},
      {{"check", "a", "b"}, Expect::kUsage, {"unexpected argument 'b' found"}},
      {{"check", "--json"}, Expect::kUsage, {"unexpected argument '--json' found", "'-- --json'"}},
      {{"check", "--warn-only=yes"}, Expect::kUsage, {"unexpected value 'yes' for '--warn-only'"}},
      {{"explain"}, Expect::kUsage, {"required arguments were not provided", "<RULE>"}},
      {{"explain", "--json"}, Expect::kUsage, {"<RULE>"}},
      // Hints.
      {{"chck"},
       Expect::kUsage,
       {"unrecognized subcommand 'chck'", "tip: a similar subcommand exists: 'check'"}},
      {{"check", "--stage"}, Expect::kUsage, {"tip: a similar argument exists: '--staged'"}},
      {{"check", "--stage=x"}, Expect::kUsage, {"'--staged'"}},
      {{"--verison"}, Expect::kUsage, {"'--version'"}},
      {{"check", "-x"}, Expect::kUsage, {"tip: to pass '-x' as a value, use '-- -x'"}},
      {{"check", "-dir"}, Expect::kUsage, {"'-- -dir'"}},
      // --timeout: 0 passes the parser; anything but a decimal u64 does not.
      {{"check", "--timeout", "0"}, Expect::kError, {"--timeout must be greater than zero\n"}},
      {{"check", "--timeout=18446744073709551615", kMissing}, Expect::kError, {"cannot use"}},
      {{"check", "--timeout", "-1"},
       Expect::kUsage,
       {"a value is required for '--timeout <TIMEOUT>'", "'--timeout=-1'"}},
      {{"check", "--timeout=-1"}, Expect::kUsage, {"invalid value '-1' for '--timeout <TIMEOUT>'"}},
      {{"check", "--timeout", "1.5"}, Expect::kUsage, {"invalid value '1.5'"}},
      {{"check", "--timeout", "ten"}, Expect::kUsage, {"invalid value 'ten'"}},
      {{"check", "--timeout", "+5"}, Expect::kUsage, {"invalid value '+5'"}},
      {{"check", "--timeout", "18446744073709551616"}, Expect::kUsage, {"does not fit in 64 bits"}},
      {{"check", "--timeout="}, Expect::kUsage, {"invalid value ''"}},
      {{"check", "--timeout"}, Expect::kUsage, {"a value is required for '--timeout <TIMEOUT>'"}},
      // Paths and values.
      {{"check", ""}, Expect::kUsage, {"invalid value '' for '[PATH]'"}},
      {{"check", "--config="}, Expect::kUsage, {"invalid value '' for '--config <CONFIG>'"}},
      {{"explain", "x", ""}, Expect::kUsage, {"'[PATH]'"}},
      {{"check", "--format="}, Expect::kError, {"ostrivel: unknown --format ``\n"}},
      {{"check", "--format=json", kMissing}, Expect::kError, {"cannot use"}},
      {{"check", "--format", "json", kMissing}, Expect::kError, {"cannot use"}},
      {{"check", "--format", "JSON", "--timeout", "0"},
       Expect::kError,
       {"ostrivel: unknown --format `JSON`\n  expected: human, json, sarif, agent\n"}},
      {{"check", "--format"}, Expect::kUsage, {"a value is required for '--format <FORMAT>'"}},
      {{"check", "--", "-dir"},
       Expect::kError,
       {"ostrivel: cannot use `-dir`: cannot read module"}},
      // The project is loaded before git is asked, so the missing root is reported.
      {{"check", "--since", "-", kMissing}, Expect::kError, {"cannot use"}},
      {{"check", "--", "a", "b"}, Expect::kUsage, {"unexpected argument 'b' found"}},
  };
  for (const Case& c : cases) check_case(c);
}

TEST(BinaryTest, NoArgumentsPrintsTheTopLevelHelpOnStderr) {
  Outcome none = run_ostrivel({});
  Outcome help = run_ostrivel({"--help"});
  Outcome short_help = run_ostrivel({"-h"});
  // The text is that of a help request, but the status is a failure: a subcommand was required.
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, "");
  // The bare run renders the short help, so matching --help holds only while the top level's two
  // lengths are the same text, which the next check states.
  EXPECT_EQ(none.err, help.out);
  EXPECT_EQ(short_help.out, help.out);
  EXPECT_TRUE(contains(help.out, "Usage: ostrivel <COMMAND>"));
}

TEST(BinaryTest, VersionNamesTheProgramWhateverItIsCalled) {
  // Must outlive both runs through the link, which lives inside it.
  ostrivel::testing::TempDir dir;
  const auto link = dir.path() / "renamed-tool";
  // A link changes the path the program is invoked by while the executable stays the same.
  std::filesystem::create_symlink(OSTRIVEL_BINARY, link);
  Outcome version = run_program(link.string(), {"--version"}, {});
  EXPECT_EQ(version.status, 0);
  // The version line takes its name from the command spec, so the link's name must not show.
  EXPECT_EQ(version.out, "ostrivel 0.3.2\n");
  EXPECT_EQ(run_ostrivel({"-V"}).out, "ostrivel 0.3.2\n");
  // Usage lines show the invoked name.
  Outcome usage = run_program(link.string(), {"check", "--nope"}, {});
  EXPECT_TRUE(contains(usage.err, "Usage: renamed-tool check [OPTIONS] [PATH]")) << usage.err;
}

TEST(BinaryTest, HelpTextsMatchTheirGoldens) {
  struct Golden {
    std::string file;
    std::vector<std::string> args;
  };
  const std::vector<Golden> goldens = {
      {"help.txt", {"--help"}},
      {"help_short.txt", {"-h"}},
      {"check_help.txt", {"check", "--help"}},
      {"check_help_short.txt", {"check", "-h"}},
      {"server_help.txt", {"server", "--help"}},
  };
  // Null when unset, so it is tested before being made into a string. Only the exact value 1
  // switches to rewriting.
  const char* update = std::getenv("OSTRIVEL_UPDATE_GOLDEN");
  const bool updating = update != nullptr && std::string(update) == "1";
  for (const Golden& golden : goldens) {
    SCOPED_TRACE(golden.file);
    Outcome got = run_ostrivel(golden.args);
    EXPECT_EQ(got.status, 0);
    const auto path = ostrivel::testing::source_dir() / "tests/golden/cli" / golden.file;
    // Rewriting skips the comparison, so such a run says nothing about whether the text was right.
    if (updating) {
      std::filesystem::create_directories(path.parent_path());
      // Binary mode keeps newlines as the program wrote them; the temporary stream closes at the
      // end of the statement, which flushes it.
      std::ofstream(path, std::ios::binary) << got.out;
      continue;
    }
    EXPECT_EQ(got.out, ostrivel::testing::read_file(path))
        << "rewrite the goldens with OSTRIVEL_UPDATE_GOLDEN=1 and review the diff";
  }
}

TEST(BinaryTest, HelpLengthsDiffer) {
  Outcome long_help = run_ostrivel({"check", "--help"});
  Outcome short_help = run_ostrivel({"check", "-h"});
  // The help subcommand gives the long form, as --help does.
  EXPECT_EQ(run_ostrivel({"help", "check"}).out, long_help.out);
  // A sentence from the long help. It must appear with --help and vanish with -h, whereas the
  // one-line text checked below must stay in the short form.
  const std::string second_paragraph = "For diagnosing a suspected stale result.";
  EXPECT_TRUE(contains(long_help.out, second_paragraph));
  EXPECT_FALSE(contains(short_help.out, second_paragraph));
  EXPECT_TRUE(contains(short_help.out, "Recompute everything, ignoring and not writing the cache"));
  EXPECT_TRUE(contains(run_ostrivel({"server", "--help"}).out, "a stray line there"));
  EXPECT_FALSE(contains(run_ostrivel({"server", "-h"}).out, "a stray line there"));
}

TEST(BinaryTest, ClosedStreamsAndBrokenPipes) {
  using testing::StreamSetup;
  // Help that cannot be written still counts as success, and no complaint goes to stderr.
  Outcome no_stdout = run_ostrivel({"--help"}, {}, StreamSetup::kStdoutClosed);
  EXPECT_EQ(no_stdout.status, 0);
  EXPECT_EQ(no_stdout.err, "");
  // check fails in its own work and chck in the parser; in both the status has to survive although
  // the message has nowhere to go.
  EXPECT_EQ(run_ostrivel({"check"}, {}, StreamSetup::kStderrClosed).status, 2);
  EXPECT_EQ(run_ostrivel({"chck"}, {}, StreamSetup::kStderrClosed).status, 2);
  Outcome broken = run_ostrivel({"--help"}, {}, StreamSetup::kStdoutBrokenPipe);
  // A write to a broken pipe raises SIGPIPE, which kills a process by default, so this shows that
  // the program does not die of it.
  EXPECT_FALSE(broken.signalled);
  EXPECT_EQ(broken.status, 0);
}

}  // namespace
}  // namespace ostrivel::cli
