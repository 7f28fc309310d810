/*
 * Tables of inputs and expected results for three helpers of the command line: the spelling hint,
 * the colour decision and styled text. Each table runs in one loop under a trace naming its row,
 * so a failure points to the row and the remaining rows still run. The environment is passed in as
 * a function, so the results do not depend on the variables of the process running the tests.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/similarity.h"
#include "cli/styled_text.h"

namespace ostrivel::cli {
namespace {

TEST(SimilarityTest, HintsOnlyForNearMisspellings) {
  const std::vector<std::string> commands = {"check", "server", "init", "rules", "explain", "help"};
  const std::vector<std::string> options = {
      "config", "format", "warn-only", "timeout", "no-cache",
      "since",  "staged", "profile",   "fix",     "report-unused-suppressions",
      "watch",  "help"};
  struct Case {
    std::string word;
    // Points at one of the two lists above, which outlive the cases.
    const std::vector<std::string>* candidates;
    std::optional<std::string> hint;
  };
  const std::vector<Case> cases = {
      {"chck", &commands, "check"},
      {"chek", &commands, "check"},
      {"sever", &commands, "server"},
      {"expalin", &commands, "explain"},
      {"stage", &options, "staged"},
      {"timout", &options, "timeout"},
      {"nocache", &options, "no-cache"},
      {"deploy", &commands, std::nullopt},
      {"frobnicate", &commands, std::nullopt},
      {"x", &options, std::nullopt},
      {"version", &options, std::nullopt},
      {"json", &options, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(closest_match(c.word, *c.candidates), c.hint);
  }
}

TEST(ColourDecisionTest, FollowsTheEnvironmentInOrder) {
  struct Case {
    std::map<std::string, std::string> env;
    bool terminal;
    bool colour;
  };
  // The rows fix the precedence: a non-empty NO_COLOR beats CLICOLOR_FORCE, which beats both
  // CLICOLOR=0 and a pipe. An empty value of either of the first two counts as unset, while an
  // empty CI still counts as set and turns colour on for a dumb terminal.
  const std::vector<Case> cases = {
      {{{"TERM", "xterm"}}, true, true},
      {{{"TERM", "xterm"}}, false, false},
      {{{"TERM", "xterm"}, {"NO_COLOR", "1"}}, true, false},
      {{{"TERM", "xterm"}, {"NO_COLOR", ""}}, true, true},
      {{{"CLICOLOR_FORCE", "1"}}, false, true},
      {{{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}}, false, false},
      {{{"CLICOLOR_FORCE", ""}}, false, false},
      {{{"TERM", "xterm"}, {"CLICOLOR", "0"}}, true, false},
      {{{"CLICOLOR_FORCE", "1"}, {"CLICOLOR", "0"}}, false, true},
      {{{"TERM", "dumb"}}, true, false},
      {{{"TERM", "dumb"}, {"CI", ""}}, true, true},
      {{{"CLICOLOR", "1"}}, true, true},
      {{}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.env) + (c.terminal ? " terminal" : " pipe"));
    // Keeps an absent name (nullopt) apart from one set to an empty string, which the CI row
    // depends on.
    EnvLookup env = [&c](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(stream_wants_colour(c.terminal, env), c.colour);
  }
}

TEST(StyledTextTest, RendersPlainOrWithEscapes) {
  StyledText text;
  text.heading("Usage:").plain(" ").literal("ostrivel").plain("");
  EXPECT_EQ(text.render(false), "Usage: ostrivel");
  // A heading opens bold and underline, a literal bold alone; each closes with its own reset, and
  // the empty last piece adds nothing.
  EXPECT_EQ(text.render(true), "\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mostrivel\x1b[0m");
}

}  // namespace
}  // namespace ostrivel::cli
