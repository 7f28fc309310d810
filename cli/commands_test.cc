/*
 * Follows a command line from typed words to a handler call. Word lists go through `parse_cli` and
 * the resulting `Cli` is compared with a whole expected value, while hand-built `Cli` values go
 * through `dispatch` into lambdas that record their calls. The remaining tests pin the exact
 * wording of error messages and the error that a write to a pipe without a reader gives.
 */
#include "cli/commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "cli/output.h"

namespace ostrivel::cli {
namespace {

// `parse_cli` takes the first word as the invoked path, so one is put in front and the cases can
// begin at the subcommand. `args` is a copy, which leaves the table's own vector as it was.
Result<Cli, ParseExit> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "/some/dir/ostrivel");
  return parse_cli(args);
}

// Starts from the defaults and changes only what `edit` sets, so comparing the whole struct also
// shows that options left out of a case keep their defaults.
CheckArgs check_with(void (*edit)(CheckArgs&)) {
  CheckArgs args;
  edit(args);
  return args;
}

TEST(CommandsTest, ParsesEachCommandIntoItsValues) {
  struct Case {
    std::vector<std::string> args;
    Cli expected;
  };
  const std::vector<Case> cases = {
      {{"check"}, Cli{CheckArgs{}}},
      {{"check", "--format=json", "--warn-only", "--timeout", "0", "--no-cache", "--since",
        "HEAD~1", "--profile", "--report-unused-suppressions", "--config", "conf/x.ts", "proj"},
       Cli{check_with([](CheckArgs& a) {
         a.path = "proj";
         a.config = "conf/x.ts";
         a.format = "json";
         a.warn_only = a.no_cache = a.profile = a.report_unused_suppressions = true;
         // Zero has to arrive as a set optional; an absent `--timeout` is `std::nullopt` and would
         // not compare equal.
         a.timeout = 0;
         a.since = "HEAD~1";
       })}},
      // Options after the path, the largest timeout, an empty format, a "-" ref.
      {{"check", "proj", "--timeout=18446744073709551615", "--format", "", "--since", "-"},
       Cli{check_with([](CheckArgs& a) {
         a.path = "proj";
         // 2^64 - 1, the largest number a `std::uint64_t` holds.
         a.timeout = 18446744073709551615u;
         // An empty value still counts as given, so the default "human" must not replace it.
         a.format = "";
         a.since = "-";
       })}},
      {{"check", "--staged", "--fix", "--", "-dash-dir"}, Cli{check_with([](CheckArgs& a) {
         // After `--` a word with a leading dash is a positional and lands in `path`.
         a.path = "-dash-dir";
         a.staged = a.fix = true;
       })}},
      {{"check", "--watch", "--format=JSON"}, Cli{check_with([](CheckArgs& a) {
         a.watch = true;
         // The parser keeps the value as typed and does not hold it against the known formats.
         a.format = "JSON";
       })}},
      {{"server"}, Cli{ServerArgs{".", std::nullopt, "lsp"}}},
      {{"server", "p", "--config", "c.ts", "--protocol", "nope"},
       Cli{ServerArgs{"p", "c.ts", "nope"}}},
      {{"init", "--force", "there"}, Cli{InitArgs{"there", true}}},
      {{"rules", "--json"}, Cli{RulesArgs{".", std::nullopt, true}}},
      {{"explain", "local/x"}, Cli{ExplainArgs{"local/x", ".", std::nullopt, false}}},
      {{"explain", "local/x", "dir", "--json", "--config=c.js"},
       Cli{ExplainArgs{"local/x", "dir", "c.js", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Result<Cli, ParseExit> cli = parse(c.args);
    // Stops the test before `*cli` is read from a failed result, and shows the usage error without
    // colours.
    ASSERT_TRUE(cli) << cli.error().text.render(false);
    // Variant equality compares the active alternative first and then its fields, so the wrong
    // command fails even when the values look alike.
    EXPECT_TRUE(*cli == c.expected);
  }
}

TEST(CommandsTest, SelectionFollowsSinceThenStaged) {
  EXPECT_EQ(selection_of(CheckArgs{}), Selection{});
  CheckArgs since;
  since.since = "main";
  EXPECT_EQ(selection_of(since), (Selection{Selection::Kind::kSince, "main"}));
  CheckArgs staged;
  staged.staged = true;
  EXPECT_EQ(selection_of(staged), (Selection{Selection::Kind::kStaged, ""}));
}

// A path is a string of bytes and passes unchanged, even with 0xff, which occurs in no UTF-8
// sequence. Options and positionals that are held as text must be valid UTF-8, otherwise the parse
// ends with status 2.
TEST(CommandsTest, NonUtf8PathPassesButNonUtf8TextDoesNot) {
  Result<Cli, ParseExit> path = parse({"check", "dir\xff"});
  ASSERT_TRUE(path);
  EXPECT_EQ(std::get<CheckArgs>(path->command).path.native(), "dir\xff");
  // Covers a stray byte after a letter, a lead byte with no continuation, separate and attached
  // values, and a positional. The first element spells out its type because the list's element
  // type is deduced from it.
  for (std::vector<std::string> args : {std::vector<std::string>{"check", "--since", "a\xff"},
                                        {"check", "--format=\xc3"},
                                        {"server", "--protocol", "\xff"},
                                        {"explain", "\xfe"}}) {
    SCOPED_TRACE(args.back());
    Result<Cli, ParseExit> cli = parse(args);
    ASSERT_FALSE(cli);
    EXPECT_EQ(cli.error().status, 2);
    EXPECT_NE(cli.error().text.render(false).find("invalid UTF-8"), std::string::npos);
  }
}

// The lambdas append to one shared `calls` vector. Comparing it as a whole at the end proves the
// order and that no dispatch reached a second handler.
TEST(DispatchTest, RoutesEachCommandToOneHandler) {
  std::vector<std::string> calls;
  CommandHandlers handlers;
  handlers.check = [&](const CheckArgs& args, const Selection& selection) -> CommandResult {
    // Recording `ref` makes visible the selection that `dispatch` worked out from `since`.
    calls.push_back("check " + args.path.native() + " " + selection.ref);
    return ExitStatus{1};
  };
  handlers.watch = [&](const CheckArgs&) -> CommandResult {
    calls.push_back("watch");
    return ExitStatus{0};
  };
  handlers.server = [&](const ServerArgs& a) -> CommandResult {
    calls.push_back("server " + a.protocol);
    return ExitStatus{0};
  };
  handlers.init = [&](const InitArgs&) -> CommandResult {
    calls.push_back("init");
    return Unexpected(CliError("init failed"));
  };
  handlers.rules = [&](const RulesArgs&) -> CommandResult {
    calls.push_back("rules");
    return ExitStatus{0};
  };
  handlers.explain = [&](const ExplainArgs& a) -> CommandResult {
    calls.push_back("explain " + a.rule);
    return ExitStatus{0};
  };

  CheckArgs check;
  check.path = "p";
  check.since = "HEAD";
  CommandResult result = dispatch(Cli{check}, handlers);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 1);
  // `since` is still "HEAD" here, yet turning on `watch` alone must move the call to the other
  // handler.
  check.watch = true;
  EXPECT_TRUE(dispatch(Cli{check}, handlers));
  EXPECT_TRUE(dispatch(Cli{ServerArgs{".", std::nullopt, "mcp"}}, handlers));
  CommandResult init = dispatch(Cli{InitArgs{}}, handlers);
  ASSERT_FALSE(init);
  EXPECT_EQ(init.error().message(), "init failed");
  EXPECT_TRUE(dispatch(Cli{RulesArgs{}}, handlers));
  EXPECT_TRUE(dispatch(Cli{ExplainArgs{"a/b", ".", std::nullopt, false}}, handlers));
  EXPECT_EQ(calls, (std::vector<std::string>{"check p HEAD", "watch", "server mcp", "init", "rules",
                                             "explain a/b"}));
}

TEST(CliErrorTest, DisplayJoinsCausesAndKeepsLines) {
  EXPECT_EQ(CliError("a\n  b").display(), "a\n  b");
  EXPECT_EQ(CliError("outer", CliError("middle", CliError("inner"))).display(),
            "outer: middle: inner");
  EXPECT_EQ(cannot_write_error("src/a.ts", os_error_text(28)).message(),
            "cannot write `src/a.ts`: No space left on device (os error 28)");
  EXPECT_EQ(unknown_format_error("JSON").message(),
            "unknown --format `JSON`\n  expected: human, json, sarif, agent");
}

TEST(OutputTest, FailedWriteIsAnOsError) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // By default SIGPIPE would end the test process at the write; ignored, the write fails with
  // EPIPE instead. The old disposition is put back right after the write.
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  Result<void, CliError> written = write_fd(fds[1], "text");
  std::signal(SIGPIPE, previous);
  ::close(fds[1]);
  // A failed ASSERT returns from the test at once, so it comes after the signal and the descriptor
  // have been dealt with.
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "Broken pipe (os error 32)");
}

}  // namespace
}  // namespace ostrivel::cli
