// `server --protocol lsp` end to end through the built binary: live sessions over pipes, with
// the project edited on disk between messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/test_files.h"
#include "cli/test_lsp_session.h"
#include "server/uri.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::cli {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::framed;
using testing::LspSession;
using Lines = std::vector<std::string>;

constexpr std::string_view kInitializeResult =
    R"({"capabilities":{"textDocumentSync":{"change":1,"openClose":true,)"
    R"("save":{"includeText":false}}},"serverInfo":{"name":"ostrivel","version":"0.3.2"}})";

void copy_fixture(const fs::path& root) { testing::copy_fixture("lsp-project", root); }

Json request(int id, const std::string& method, Json params = Json::object()) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

Json notification(const std::string& method, Json params = Json::object()) {
  return Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

Json document(const std::string& method, const std::string& uri) {
  return notification(method, Json{{"textDocument", Json{{"uri", uri}}}});
}

std::string uri_of(const fs::path& path) { return server::file_uri(path.string()); }

// "uri: line:start-end code" per diagnostic of a publishDiagnostics notification, or
// "uri: none" for an empty list.
Lines published(const Json& message) {
  EXPECT_EQ(message.value("method", ""), "textDocument/publishDiagnostics") << message.dump();
  const Json& params = message.at("params");
  const std::string uri = params.at("uri").get<std::string>();
  Lines lines;
  for (const Json& d : params.at("diagnostics")) {
    const Json& range = d.at("range");
    lines.push_back(uri + ": " + std::to_string(range["start"]["line"].get<int>()) + ":" +
                    std::to_string(range["start"]["character"].get<int>()) + "-" +
                    std::to_string(range["end"]["character"].get<int>()) + " " +
                    d.at("code").get<std::string>());
  }
  if (lines.empty()) lines.push_back(uri + ": none");
  return lines;
}

// The one violation of the fixture's src/a.ts: after an "é" and an "ï" it stands at byte
// column 25, which is UTF-16 character 22.
const std::string kViolationInA = ": 0:22-23 local/no-debugger";

// A server on a copy of the fixture project, with src/a.ts opened and its diagnostic taken.
struct OpenFixture {
  ostrivel::testing::TempDir dir;
  std::string a = (copy_fixture(dir.path()), uri_of(dir.path() / "src/a.ts"));
  LspSession session{{"server", dir.path().string()}};

  OpenFixture() {
    session.send(document("textDocument/didOpen", a));
    EXPECT_EQ(published(session.receive()), Lines{a + kViolationInA});
  }
};

// Ends a session with shutdown and exit; everything the server wrote before is expected
// taken already, so the shutdown reply must come next.
void finish(LspSession& session, int id = 99) {
  session.send(request(id, "shutdown"));
  EXPECT_EQ(session.receive(), (Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", nullptr}}));
  session.send(notification("exit"));
  EXPECT_EQ(session.wait(), 0);
  EXPECT_EQ(session.rest(), "");
  EXPECT_EQ(session.error_output(), "");
}

TEST(LspBinaryTest, AnswersTheLifecycleRequests) {
  ostrivel::testing::TempDir dir;
  LspSession session({"server", dir.path().string(), "--protocol", "lsp"});
  session.send(request(1, "initialize", Json{{"processId", nullptr}, {"capabilities", {}}}));
  const std::string body =
      R"({"jsonrpc":"2.0","id":1,"result":)" + std::string(kInitializeResult) + "}";
  EXPECT_EQ(session.receive_raw(), framed(body));
  session.send(notification("initialized"));
  session.send(notification("textDocument/didChange"));
  session.send(request(2, "textDocument/hover"));
  EXPECT_EQ(session.receive(),
            (Json{{"jsonrpc", "2.0"},
                  {"id", 2},
                  {"error", {{"code", -32601}, {"message", "no method `textDocument/hover`"}}}}));
  session.send(request(3, "shutdown"));
  EXPECT_EQ(session.receive(), (Json{{"jsonrpc", "2.0"}, {"id", 3}, {"result", nullptr}}));
  // Nothing changes after shutdown: requests are answered as before.
  session.send(request(4, "initialize"));
  EXPECT_EQ(session.receive().at("result").dump(), kInitializeResult);
  session.send(notification("exit"));
  EXPECT_EQ(session.wait(), 0);
  EXPECT_EQ(session.rest(), "");
}

TEST(LspBinaryTest, ExitWithoutShutdownEndsWithStatusZero) {
  ostrivel::testing::TempDir dir;
  LspSession session({"server", dir.path().string()});
  session.send(notification("exit"));
  EXPECT_EQ(session.wait(), 0);
  EXPECT_EQ(session.rest(), "");
}

TEST(LspBinaryTest, DiagnosticsFollowTheFilesOnDisk) {
  OpenFixture f;
  LspSession& session = f.session;
  const std::string& a = f.a;
  const fs::path odd = f.dir.write("src/my café.ts", "let x = 1\n");

  // A name with a space and an "é", sent with lower-case escapes, comes back upper-case.
  const std::string odd_uri = uri_of(odd);
  EXPECT_EQ(odd_uri, uri_of(f.dir.path()) + "/src/my%20caf%C3%A9.ts");
  std::string lower_uri = odd_uri;
  lower_uri.replace(lower_uri.find("%C3%A9"), 6, "%c3%a9");
  session.send(document("textDocument/didOpen", lower_uri));
  EXPECT_EQ(published(session.receive()), Lines{a + kViolationInA});
  EXPECT_EQ(published(session.receive()), Lines{odd_uri + ": none"});

  // An edit on disk shows once the file is saved; the editor's text is never read.
  f.dir.write("src/my café.ts", "let x = 1\n  /* 😀 */ debugger\n");
  session.send(notification("textDocument/didChange",
                            Json{{"textDocument", Json{{"uri", odd_uri}}},
                                 {"contentChanges", Json::array({Json{{"text", "debugger"}}})}}));
  session.send(notification("textDocument/didSave",
                            Json{{"textDocument", Json{{"uri", odd_uri}}}, {"text", "debugger"}}));
  EXPECT_EQ(published(session.receive()), Lines{a + kViolationInA});
  EXPECT_EQ(published(session.receive()), Lines{odd_uri + ": 1:11-12 local/no-debugger"});

  // Closing sends nothing, and later runs leave the closed document out.
  session.send(document("textDocument/didClose", a));
  session.send(document("textDocument/didSave", odd_uri));
  EXPECT_EQ(published(session.receive()), Lines{odd_uri + ": 1:11-12 local/no-debugger"});
  finish(session);
}

TEST(LspBinaryTest, UrisThatNameNoOpenableFile) {
  OpenFixture f;
  LspSession& session = f.session;
  const std::string& a = f.a;

  struct Case {
    std::string sent;
    std::string published;  ///< empty when nothing is added
  };
  const std::vector<Case> cases = {
      {"file:///nowhere/x%FF.ts", "file:///nowhere/x%EF%BF%BD.ts"},
      {"file://host/share/a.ts", "file:///host/share/a.ts"},
      {"FILE:///nowhere/y.ts", ""},
      {"untitled:Untitled-1", ""},
  };
  Lines expected = {a + kViolationInA};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    if (!c.published.empty()) expected.push_back(c.published + ": none");
    session.send(document("textDocument/didOpen", c.sent));
    Lines got;
    for (size_t i = 0; i < expected.size(); ++i) {
      for (const std::string& line : published(session.receive())) got.push_back(line);
    }
    EXPECT_EQ(got, expected);
  }
  // Closing the odd ones by the spelling they were sent with removes them.
  session.send(document("textDocument/didClose", "file:///nowhere/x%ff.ts"));
  session.send(document("textDocument/didClose", "file://host/share/a.ts"));
  session.send(document("textDocument/didSave", a));
  EXPECT_EQ(published(session.receive()), Lines{a + kViolationInA});
  finish(session);
}

TEST(LspBinaryTest, AFailedLoadLogsOnceThenClearsTheDiagnostics) {
  OpenFixture f;
  LspSession& session = f.session;
  const std::string& a = f.a;
  const ostrivel::testing::TempDir& dir = f.dir;
  const std::string good_config = ostrivel::testing::read_file(dir.path() / "ostrivel.config.ts");

  dir.write("ostrivel.config.ts", "export default 42\n");
  session.send(document("textDocument/didSave", a));
  const Json log = session.receive();
  EXPECT_EQ(log.value("method", ""), "window/logMessage");
  EXPECT_EQ(log["params"]["type"], 1);
  const std::string message = log["params"].value("message", "");
  EXPECT_TRUE(message.starts_with("ostrivel: config `")) << message;
  EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  EXPECT_EQ(published(session.receive()), Lines{a + ": none"});

  // A rule that throws fails the check the same way.
  dir.write("ostrivel.config.ts", good_config);
  dir.write("rules/local.ts",
            "import { defineRule } from 'ostrivel'\n"
            "export const noDebugger = defineRule({ id: 'local/no-debugger',\n"
            "  query: '(debugger_statement) @d',\n"
            "  card: { message: 'm', remediation: 'r', examples: { bad: 'b', good: 'g' } },\n"
            "  check() { throw new Error('boom') } })\n");
  session.send(document("textDocument/didSave", a));
  const Json failed = session.receive();
  const std::string failure = failed["params"].value("message", "");
  EXPECT_TRUE(failure.starts_with(
      "ostrivel: rule `local/no-debugger` failed on `src/a.ts`\nrule threw: boom\n"))
      << failed.dump();
  EXPECT_EQ(published(session.receive()), Lines{a + ": none"});
  finish(session);
}

// A file whose parse cannot end gets no diagnostics: each run says so in one warning that
// names it, before the diagnostics, so the editor never shows it as clean in silence.
TEST(LspBinaryTest, AFileWhoseParseCannotEndIsLoggedOnEveryRun) {
  OpenFixture f;
  LspSession& session = f.session;
  f.dir.write("src/list.tsx", "export const L = () => <ul>{f()}</ul>\ne={a'':``)u,n=0s\n");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    session.send(document("textDocument/didSave", f.a));
    const Json log = session.receive();
    EXPECT_EQ(log.value("method", ""), "window/logMessage");
    EXPECT_EQ(log["params"]["type"], 2);
    const std::string message = log["params"].value("message", "");
    EXPECT_TRUE(
        message.starts_with("ostrivel: `src/list.tsx` was not checked \u2014 its parse did "
                            "not end (error recovery made no progress past byte "))
        << message;
    EXPECT_EQ(published(session.receive()), Lines{f.a + kViolationInA});
  }
  finish(session);
}

TEST(LspBinaryTest, AMissingConfigIsReportedOnEveryRun) {
  ostrivel::testing::TempDir dir;
  copy_fixture(dir.path());
  const std::string missing = (dir.path() / "missing.config.ts").string();
  LspSession session({"server", dir.path().string(), "--config", missing});
  for (int i = 0; i < 2; ++i) {
    session.send(document("textDocument/didOpen", uri_of(dir.path() / "src/a.ts")));
    EXPECT_EQ(
        session.receive(),
        (Json{{"jsonrpc", "2.0"},
              {"method", "window/logMessage"},
              {"params", {{"message", "ostrivel: no config at `" + missing + "`"}, {"type", 1}}}}));
    EXPECT_EQ(published(session.receive()), Lines{uri_of(dir.path() / "src/a.ts") + ": none"});
  }
  finish(session);
}

}  // namespace
}  // namespace ostrivel::cli
