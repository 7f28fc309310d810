// The MCP server end to end through the built binary: every method, the three tools on real
// projects, and the answers to malformed tool calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/test_files.h"
#include "cli/test_stdin_process.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Outcome;
using testing::run_ostrivel_on_input;

// Gives the lines without their line feeds. Text after the last line feed is reported as a failure
// and left out of the result. Empty text gives no lines and passes, which a session of
// notifications relies on.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // `end` gets its value in the condition, before the body reads it. For "a\nb\n" `start` goes 0,
  // 2, 4 and ends equal to the size; for "a\nb" it stops at 2, short of the size 3, and the check
  // below fails.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "the last message has no line feed";
  return out;
}

/// Runs one MCP session on `root` with one request per line; gives the lines written.
std::vector<std::string> session(const fs::path& root, const std::vector<json>& requests) {
  std::string input;
  // `dump()` without an indent writes one line and escapes line feeds inside strings, so each
  // request takes exactly one line of input. The whole input is built before the server starts, so
  // no request can depend on an earlier reply.
  for (const json& request : requests) input += request.dump() + "\n";
  const Outcome got = run_ostrivel_on_input({"server", "--protocol", "mcp", root.string()}, input);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, "");
  return split_lines(got.out);
}

// Passes `params` on as given, so that a test can also send something other than an object, such
// as an array.
json call(int id, const json& params) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", params}};
}

// A null `arguments` leaves the key out altogether, which is how the tests send a call without
// arguments. Other values go in unchanged, including arrays and plain strings.
json tool_call(int id, const std::string& name, const json& arguments = nullptr) {
  json params = {{"name", name}};
  if (!arguments.is_null()) params["arguments"] = arguments;
  return call(id, params);
}

// The expected line is compared byte for byte. The envelope is written by hand because nlohmann's
// default object sorts its keys and would put "id" before "jsonrpc"; the result itself is expected
// in sorted order, so `dump()` can build it.
std::string result_line(int id, const std::string& text, bool is_error) {
  // The extra pair of braces makes `content` an array holding one object rather than the object
  // itself.
  const json result = {{"content", {{{"text", text}, {"type", "text"}}}}, {"isError", is_error}};
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":)" + result.dump() + "}";
}

// For calls refused as invalid parameters, code -32602 in JSON-RPC. `json(message).dump()` adds
// the quotes and any escapes the message needs.
std::string error_line(int id, const std::string& message) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"error":{"code":-32602,"message":)" + json(message).dump() + "}}";
}

// Works on a copy because a check through the server writes its cache under the root, which would
// otherwise land in the source tree. The copy lives only as long as `dir`, so the caller has to
// keep that alive.
fs::path fixture_copy(const ostrivel::testing::TempDir& dir, const std::string& name) {
  const fs::path root = dir.path() / name;
  testing::copy_fixture(name, root);
  return root;
}

TEST(McpBinaryTest, MethodsAnswerWithoutState) {
  const ostrivel::testing::TempDir dir;
  const std::string kInitialize =
      R"({"jsonrpc":"2.0","id":3,"result":{"capabilities":{"tools":{}},)"
      R"("protocolVersion":"2024-11-05","serverInfo":{"name":"ostrivel","version":"0.3.2"}}})";
  // Ten requests give six replies. The three without an id get none, and neither does id 5, nor id
  // 4 although it carries an id; that leaves 1, 2, 3, 3, 6 and 7. The listing comes before any
  // `initialize`, and id 3 is used twice, so neither the order nor a repeated id matters.
  const std::vector<std::string> got = session(
      dir.path(),
      {{{"id", 1}, {"method", "tools/list"}},
       {{"id", 2}, {"method", "ping"}},
       {{"method", "ping"}},
       json::parse(R"({"id":3,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})"),
       {{"id", 3}, {"method", "initialize"}},
       {{"id", 4}, {"method", "notifications/initialized"}},
       {{"id", 5}, {"method", "initialized"}},
       {{"method", "notifications/initialized"}},
       {{"id", 6}, {"method", "initialize "}},
       {{"id", 7}, {"method", "notifications/cancelled"}}});
  // Stops the test on a wrong count, since the checks below index into `got`.
  ASSERT_EQ(got.size(), 6u);
  const json list = json::parse(got[0]).at("result").at("tools");
  ASSERT_EQ(list.size(), 3u);
  // The reply was parsed and is dumped again, so this fixes the content of each tool but not the
  // key order the server wrote.
  EXPECT_EQ(list[0].dump(),
            R"({"description":"Check the project against its architectural rules. Returns every )"
            R"(violation, grouped by rule, with the remediation for each and a good and bad )"
            R"(example. Run this after editing code to find conventions the change broke.",)"
            R"("inputSchema":{"properties":{},"type":"object"},"name":"ostrivel_check"})");
  EXPECT_EQ(list[1].dump(),
            R"({"description":"List the rules this project has configured, with what each one )"
            R"(enforces. Use it to find out which conventions apply here before writing code, )"
            R"(rather than after.","inputSchema":{"properties":{},"type":"object"},)"
            R"("name":"ostrivel_rules"})");
  EXPECT_EQ(list[2].dump(),
            R"({"description":"Explain one rule: what it checks, why, and what to do instead, )"
            R"(with a good and bad example. Call it with the id from a violation to find out how )"
            R"(to fix it.","inputSchema":{"properties":{"rule":{"description":"Namespaced rule )"
            R"(id, as it appears in a violation — for example `ostrivel/no-default-export`.",)"
            R"("type":"string"}},"required":["rule"],"type":"object"},"name":"ostrivel_explain"})");
  EXPECT_EQ(got[1], R"({"jsonrpc":"2.0","id":2,"result":{}})");
  // The two `initialize` replies are identical: the version asked for in the first one,
  // 1999-01-01, has no effect on the version answered.
  EXPECT_EQ(got[2], kInitialize);
  EXPECT_EQ(got[3], kInitialize);
  // Method names are matched exactly, so the trailing space makes this an unknown method. The
  // message repeats the name as it was sent.
  EXPECT_EQ(
      got[4],
      R"({"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"no method `initialize `"}})");
  EXPECT_EQ(got[5], R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,)"
                    R"("message":"no method `notifications/cancelled`"}})");
}

TEST(McpBinaryTest, MalformedToolCallsAreRefusedBeforeAnyLoading) {
  // No config here: any loading would answer a tool result instead of these errors.
  const ostrivel::testing::TempDir dir;
  // The first four lack a usable `name`: no params, params that are an array, a number as the
  // name, and no name at all. The next two show that tool names are matched exactly, by space and
  // by case. In the last four the tool is known but `rule` is absent, not a string, or not in an
  // object.
  const std::vector<std::string> got =
      session(dir.path(), {{{"id", 1}, {"method", "tools/call"}},
                           call(2, json::array({"ostrivel_check"})),
                           call(3, {{"name", 5}}),
                           call(4, {{"arguments", json::object()}}),
                           tool_call(5, "ostrivel_check "),
                           tool_call(6, "OSTRIVEL_CHECK"),
                           tool_call(7, "ostrivel_explain"),
                           tool_call(8, "ostrivel_explain", {{"rule", 5}}),
                           tool_call(9, "ostrivel_explain", json::array({"local/x"})),
                           tool_call(10, "ostrivel_explain", {{"id", "local/x"}})});
  const std::vector<std::string> want = {
      error_line(1, "`name` is required"),
      error_line(2, "`name` is required"),
      error_line(3, "`name` is required"),
      error_line(4, "`name` is required"),
      error_line(5, "no tool `ostrivel_check `"),
      error_line(6, "no tool `OSTRIVEL_CHECK`"),
      error_line(7, "`ostrivel_explain` needs a `rule` argument"),
      error_line(8, "`ostrivel_explain` needs a `rule` argument"),
      error_line(9, "`ostrivel_explain` needs a `rule` argument"),
      error_line(10, "`ostrivel_explain` needs a `rule` argument"),
  };
  EXPECT_EQ(got, want);
}

TEST(McpBinaryTest, ToolsAnswerFromTheProjectOnDisk) {
  const ostrivel::testing::TempDir dir;
  const fs::path root = fixture_copy(dir, "server-mcp");
  // The command's own report is the expected text for the check tool. `--no-cache` keeps this run
  // from leaving results behind for the session that follows.
  const Outcome agent =
      testing::run_ostrivel({"check", "--format", "agent", "--no-cache", root.string()});
  // Status 1 means that violations were found, so the comparison below is made on a real report
  // and not on "No violations."
  ASSERT_EQ(agent.status, 1) << agent.err;
  // The check and rules tools ignore their arguments, even an array or a string, and explain
  // ignores the extra key `x`. The rule id has to match exactly, so the short form and the
  // trailing space both fail.
  const std::vector<std::string> got = session(
      root, {tool_call(1, "ostrivel_check"), tool_call(2, "ostrivel_check", json::array({1, 2})),
             tool_call(3, "ostrivel_rules", "anything"),
             tool_call(4, "ostrivel_explain", {{"rule", "local/no-var"}, {"x", 1}}),
             tool_call(5, "ostrivel_explain", {{"rule", "no-debugger"}}),
             tool_call(6, "ostrivel_explain", {{"rule", "local/retired"}}),
             tool_call(7, "ostrivel_explain", {{"rule", "local/no-var "}})});
  // Unlike the `explain` command, the tool adds no "did you mean" line, even for `no-debugger`.
  // These failures are tool results marked as errors, not JSON-RPC errors.
  const std::string kConfigured = "\n  configured: local/no-debugger, local/no-var";
  const std::vector<std::string> want = {
      result_line(1, agent.out, false),
      result_line(2, agent.out, false),
      result_line(3,
                  "local/no-debugger [error] — debugger left in\n"
                  "local/no-var [warn] — var declaration\n",
                  false),
      result_line(4,
                  "local/no-var [warn]\nvar declaration\nFix: use let or const\n"
                  "Bad:  var x = 1\nGood: let x = 1\n",
                  false),
      result_line(5, "no rule `no-debugger` is configured" + kConfigured, true),
      result_line(6, "no rule `local/retired` is configured" + kConfigured, true),
      result_line(7, "no rule `local/no-var ` is configured" + kConfigured, true),
  };
  EXPECT_EQ(got, want);
}

// A file whose parse cannot end is named in a second text content of the check tool's result,
// beside the report, so that no agent is told "No violations." of it in silence.
TEST(McpBinaryTest, AFileWhoseParseCannotEndIsNamedBesideTheReport) {
  const ostrivel::testing::TempDir dir;
  const fs::path root = fixture_copy(dir, "server-mcp");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the processes below read it.
  std::ofstream(root / "src/list.tsx")
      << "export const L = () => <ul>{f()}</ul>\ne={a'':``)u,n=0s\n";
  const Outcome agent =
      testing::run_ostrivel({"check", "--format", "agent", "--no-cache", root.string()});
  const std::vector<std::string> got = session(root, {tool_call(1, "ostrivel_check")});
  ASSERT_EQ(got.size(), 1u);
  const json reply = json::parse(got[0]);
  const json& content = reply["result"]["content"];
  // Must hold before `content[1]` is read, as indexing a const array past its end is undefined.
  ASSERT_EQ(content.size(), 2u) << got[0];
  EXPECT_EQ(content[0]["text"], agent.out);
  const std::string note = content[1]["text"];
  // Only the start is compared; the details in the parentheses are left open.
  EXPECT_TRUE(note.starts_with("`src/list.tsx` was not checked \u2014 its parse did not end ("))
      << note;
  // A file that could not be checked does not turn the whole result into an error; the report on
  // the other files still stands.
  EXPECT_EQ(reply["result"]["isError"], false);
}

TEST(McpBinaryTest, ProjectsWithoutRulesOrWithoutConfig) {
  const ostrivel::testing::TempDir dir;
  const fs::path empty = fixture_copy(dir, "server-mcp-no-rules");
  // Having no rules is not an error for the check and the listing. Only explain fails, since the
  // rule it was asked for cannot be found.
  EXPECT_EQ(session(empty, {tool_call(1, "ostrivel_check"), tool_call(2, "ostrivel_rules"),
                            tool_call(3, "ostrivel_explain", {{"rule", "local/x"}})}),
            (std::vector<std::string>{
                result_line(1, "No violations.\n", false),
                result_line(2, "no rules are configured\n", false),
                result_line(3, "no rule `local/x` is configured\n  configured: none", true)}));

  const fs::path bare = dir.path() / "bare";
  fs::create_directory(bare);
  // The text has neither the "ostrivel: " prefix nor a final line feed, both of which the command
  // line adds.
  const std::string kNoConfig = "no config found in `" + bare.string() +
                                "`\n  looked for: ostrivel.config.ts, ostrivel.config.js, "
                                "ostrivel.config.mjs\n  create one exporting "
                                "`defineConfig({ rules: [] })`";
  // All three tools give the same error result, and the ping after them is still answered, so a
  // failed load does not end the session.
  EXPECT_EQ(session(bare, {tool_call(1, "ostrivel_check"),
                           tool_call(2, "ostrivel_rules"),
                           tool_call(3, "ostrivel_explain", {{"rule", "local/x"}}),
                           {{"id", 4}, {"method", "ping"}}}),
            (std::vector<std::string>{
                result_line(1, kNoConfig, true), result_line(2, kNoConfig, true),
                result_line(3, kNoConfig, true), R"({"jsonrpc":"2.0","id":4,"result":{}})"}));
}

TEST(McpBinaryTest, AFailingCheckIsAnErrorResult) {
  const ostrivel::testing::TempDir dir;
  const fs::path root = fixture_copy(dir, "server-mcp");
  const std::string config = (root / "failing.config.ts").string();
  const Outcome check = testing::run_ostrivel({"check", "--config", config, root.string()});
  ASSERT_EQ(check.status, 2);
  // Also guards the `substr` below, which needs a text at least as long as the prefix it cuts off.
  ASSERT_TRUE(check.err.starts_with("ostrivel: rule `local/throws` failed on `src/a.ts`\n"));
  // Drops the 10 characters of "ostrivel: " in front and the one line feed at the end, hence the
  // length of size - 10 - 1. An error output of 60 bytes would leave 49.
  const std::string text = check.err.substr(10, check.err.size() - 11);
  std::string input = tool_call(1, "ostrivel_check").dump() + "\n";
  // Started directly because `session` has no way to pass `--config`.
  const Outcome got = run_ostrivel_on_input(
      {"server", "--protocol", "mcp", root.string(), "--config", config}, input);
  // The failed check is reported in the reply only; the server itself still ends with status 0.
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, result_line(1, text, true) + "\n");
}

TEST(McpBinaryTest, ACheckSentAsANotificationRunsInFull) {
  const ostrivel::testing::TempDir dir;
  const fs::path root = fixture_copy(dir, "server-mcp");
  // Without an id there is no reply to read, so the output must be empty and the work can only be
  // seen on disk.
  EXPECT_EQ(session(root, {{{"method", "tools/call"}, {"params", {{"name", "ostrivel_check"}}}}}),
            std::vector<std::string>{});
  // The run wrote the result cache, which only a whole check does.
  EXPECT_TRUE(fs::is_regular_file(root / ".ostrivel/cache"));
}

}  // namespace
}  // namespace ostrivel::cli
