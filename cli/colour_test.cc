// The colour matrix of the parser's own output, per stream: pipes, a forced colour, the
// opt-outs, and a real terminal through script(1).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/test_process.h"

namespace ostrivel::cli {
namespace {

using testing::Outcome;
using testing::run_ostrivel;
using testing::run_program;

bool coloured(const std::string& text) { return text.find("\x1b[") != std::string::npos; }

std::vector<std::string> env_with(std::vector<std::string> extra) {
  extra.push_back("PATH=/usr/bin:/bin");
  return extra;
}

/// Runs `shell_command` (in which $BIN is the binary) on a pseudo-terminal; both streams of the
/// command reach the terminal unless the command redirects them.
Outcome on_terminal(const std::string& shell_command, std::vector<std::string> env) {
  env.push_back(std::string("BIN=") + OSTRIVEL_BINARY);
  return run_program("/usr/bin/script", {"-qec", shell_command, "/dev/null"}, env_with(env));
}

TEST(ColourTest, PipesArePlainUnlessColourIsForced) {
  struct Case {
    std::vector<std::string> env;
    bool colour;
  };
  const std::vector<Case> cases = {
      {{"TERM=xterm"}, false},
      {{"TERM=xterm", "CLICOLOR=1", "CI=1"}, false},
      {{"CLICOLOR_FORCE=1"}, true},
      {{"CLICOLOR_FORCE=1", "NO_COLOR="}, true},
      {{"CLICOLOR_FORCE=1", "NO_COLOR=1"}, false},
      {{"CLICOLOR_FORCE="}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.env));
    Outcome help = run_ostrivel({"--help"}, env_with(c.env));
    Outcome error = run_ostrivel({"chck"}, env_with(c.env));
    EXPECT_EQ(coloured(help.out), c.colour);
    EXPECT_EQ(coloured(error.err), c.colour);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(error.status, 2);
  }
  // Version output and the program's own error line carry no styling.
  EXPECT_EQ(run_ostrivel({"-V"}, env_with({"CLICOLOR_FORCE=1"})).out, "ostrivel 0.3.2\n");
  EXPECT_FALSE(coloured(run_ostrivel({"check"}, env_with({"CLICOLOR_FORCE=1"})).err));
}

TEST(ColourTest, TerminalsAreColouredUnlessTurnedOff) {
#ifndef __linux__
  GTEST_SKIP() << "drives util-linux script(1)";
#endif
  struct Case {
    std::vector<std::string> env;
    bool colour;
  };
  const std::vector<Case> cases = {
      {{"TERM=xterm"}, true},
      {{"TERM=xterm", "NO_COLOR=1"}, false},
      {{"TERM=xterm", "NO_COLOR="}, true},
      {{"TERM=xterm", "CLICOLOR=0"}, false},
      {{"TERM=xterm", "CLICOLOR=0", "CLICOLOR_FORCE=1"}, true},
      {{"TERM=dumb"}, false},
      {{"TERM=dumb", "CI=true"}, true},
      {{"CLICOLOR=1"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.env));
    Outcome help = on_terminal("\"$BIN\" --help", c.env);
    Outcome error = on_terminal("\"$BIN\" chck", c.env);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(error.status, 2);
    EXPECT_EQ(coloured(help.out), c.colour) << help.out;
    EXPECT_EQ(coloured(error.out), c.colour) << error.out;
  }
}

TEST(ColourTest, DecidedForEachStreamOnItsOwn) {
#ifndef __linux__
  GTEST_SKIP() << "drives util-linux script(1)";
#endif
  // stdout into a pipe, stderr on the terminal.
  Outcome help = on_terminal("\"$BIN\" --help | cat", {"TERM=xterm"});
  Outcome error = on_terminal("\"$BIN\" chck | cat", {"TERM=xterm"});
  EXPECT_TRUE(help.out.find("Usage:") != std::string::npos) << help.out;
  EXPECT_FALSE(coloured(help.out));
  EXPECT_TRUE(coloured(error.out)) << error.out;
}

}  // namespace
}  // namespace ostrivel::cli
