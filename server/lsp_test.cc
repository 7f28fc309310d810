/*
 * Tests LspServer without a connection or real files: messages go straight to handle, and a fake
 * check supplies the run's outcome. Most tests change the fixture's fields between messages, then
 * compare a short text summary of the notifications, in the order they would be sent. Because one
 * server lives through a whole test, later expectations depend on the documents that earlier
 * messages opened or closed. The method table and document_path are tested directly.
 */
#include "server/lsp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrivel::server {
namespace {

using Json = nlohmann::json;

// Holds only `textDocument.uri`, the one member that document_path reads.
Json open_params(const std::string& uri) { return Json{{"textDocument", Json{{"uri", uri}}}}; }

// Only the file and position vary, since the tests here count diagnostics and do not look inside
// them.
core::Violation violation(std::string file, uint32_t line, uint32_t column) {
  core::Violation v;
  v.rule_id = {"local", "no-debugger"};
  v.location = {std::move(file), {line, column}};
  v.message = "m";
  v.remediation = "r";
  return v;
}

// A server over the root "/p" whose runs give `violations`, or fail with `failure` when set.
struct Fixture {
  std::vector<core::Violation> violations;
  std::vector<engine::NotCheckedFile> not_checked;
  std::optional<std::string> failure;
  int runs = 0;
  // The check reads the fields through `this` on each run, so a test can change them between
  // messages. For the same reason a Fixture must stay where it was built: a copy's check would
  // still read the first one's fields.
  LspServer server{"/p", [this]() -> Result<ProjectRun, std::string> {
                     ++runs;
                     if (failure) return Unexpected(*failure);
                     return ProjectRun{violations, not_checked};
                   }};
};

// Each notification as "method uri count" or "method message".
std::vector<std::string> summary(const LspAnswer& answer) {
  std::vector<std::string> lines;
  for (const LspNotification& n : answer.notifications) {
    if (n.method == "textDocument/publishDiagnostics") {
      lines.push_back(n.method + " " + n.params.at("uri").get<std::string>() + " " +
                      std::to_string(n.params.at("diagnostics").size()));
    } else {
      // Json keeps its members in name order, so the dumped text is stable enough to compare
      // whole.
      lines.push_back(n.method + " " + n.params.dump());
    }
  }
  return lines;
}

using Lines = std::vector<std::string>;

TEST(LspServerTest, InitializeShutdownAndExit) {
  Fixture f;
  const LspAnswer init = f.server.handle("initialize", Json{{"anything", 1}});
  ASSERT_TRUE(init.result);
  // The version is written out, so this text has to change together with OSTRIVEL_VERSION.
  EXPECT_EQ(
      init.result->dump(),
      R"({"capabilities":{"textDocumentSync":{"change":1,"openClose":true,)"
      R"("save":{"includeText":false}}},"serverInfo":{"name":"ostrivel","version":"0.3.2"}})");
  EXPECT_TRUE(init.notifications.empty());
  EXPECT_FALSE(init.exit);

  const LspAnswer initialized = f.server.handle("initialized", Json::object());
  EXPECT_FALSE(initialized.result);
  EXPECT_TRUE(initialized.notifications.empty());

  const LspAnswer shutdown = f.server.handle("shutdown", nullptr);
  ASSERT_TRUE(shutdown.result);
  // The result is present and holds null, which is what makes the shutdown request get a reply.
  EXPECT_TRUE(shutdown.result->is_null());
  EXPECT_FALSE(shutdown.exit);

  EXPECT_TRUE(f.server.handle("exit", nullptr).exit);
  // None of the four lifecycle messages may start a project check.
  EXPECT_EQ(f.runs, 0);
}

TEST(LspServerTest, KnowsExactlyItsSevenMethods) {
  Lines names;
  // The names come out in the order of kMethods, so reordering that table fails this test as well.
  for (const Method& method : lsp_methods()) names.emplace_back(method.name);
  EXPECT_EQ(names, (Lines{"initialize", "initialized", "shutdown", "exit", "textDocument/didOpen",
                          "textDocument/didSave", "textDocument/didClose"}));
}

TEST(LspServerTest, OpenAndSavePublishToEveryOpenDocument) {
  Fixture f;
  // `src/a.ts` has two violations, hence its count of 2 below. `src/c.ts` has one but is never
  // opened, so it must not show up in any answer.
  f.violations = {violation("src/a.ts", 1, 1), violation("src/b.ts", 2, 1),
                  violation("src/a.ts", 3, 1), violation("src/c.ts", 1, 1)};
  EXPECT_EQ(summary(f.server.handle("textDocument/didOpen", open_params("file:///p/src/a.ts"))),
            (Lines{"textDocument/publishDiagnostics file:///p/src/a.ts 2"}));
  // The same document again, and once more spelled differently: nothing is added.
  f.server.handle("textDocument/didOpen", open_params("file:///p/src/a.ts"));
  // The published URI is the one from the first open, not the spelling sent here.
  EXPECT_EQ(summary(f.server.handle("textDocument/didOpen", open_params("file:///p//src/./a.ts"))),
            (Lines{"textDocument/publishDiagnostics file:///p/src/a.ts 2"}));
  // A save of a document never opened adds it.
  EXPECT_EQ(summary(f.server.handle("textDocument/didSave", open_params("file:///p/src/b.ts"))),
            (Lines{"textDocument/publishDiagnostics file:///p/src/a.ts 2",
                   "textDocument/publishDiagnostics file:///p/src/b.ts 1"}));
  // Another scheme adds nothing, but the run still publishes.
  f.violations.clear();
  // The zeros matter: both documents are published with empty lists, which clears what the editor
  // showed before.
  EXPECT_EQ(summary(f.server.handle("textDocument/didOpen", open_params("untitled:Untitled-1"))),
            (Lines{"textDocument/publishDiagnostics file:///p/src/a.ts 0",
                   "textDocument/publishDiagnostics file:///p/src/b.ts 0"}));
  EXPECT_EQ(f.server.open_documents(), (Lines{"/p/src/a.ts", "/p/src/b.ts"}));
  // Five messages, five runs: the repeated opens and the `untitled:` one count too.
  EXPECT_EQ(f.runs, 5);
}

TEST(LspServerTest, CloseRemovesTheDocumentSilently) {
  Fixture f;
  f.violations = {violation("src/a.ts", 1, 1), violation("src/b.ts", 1, 1)};
  f.server.handle("textDocument/didOpen", open_params("file:///p/src/a.ts"));
  f.server.handle("textDocument/didOpen", open_params("file:///p/src/b.ts"));
  const int runs = f.runs;
  // Four closes that match no open document: a path never opened, another scheme, a URI that is a
  // number, and no params at all.
  for (const Json& params : {open_params("file:///p/src/c.ts"), open_params("untitled:x"),
                             Json{{"textDocument", Json{{"uri", 7}}}}, Json(nullptr)}) {
    SCOPED_TRACE(params.dump());
    const LspAnswer answer = f.server.handle("textDocument/didClose", params);
    EXPECT_TRUE(answer.notifications.empty());
    EXPECT_FALSE(answer.result);
  }
  // The extra slash shows that a close finds its document by path equality, not by text.
  EXPECT_TRUE(f.server.handle("textDocument/didClose", open_params("file:///p//src/a.ts"))
                  .notifications.empty());
  // Neither the four closes without a match nor the real one ran the check.
  EXPECT_EQ(f.runs, runs);
  // The save adds no document but does run the check, which shows what is left: `src/a.ts` still
  // has a violation, yet only `src/b.ts` is published.
  EXPECT_EQ(summary(f.server.handle("textDocument/didSave", open_params("untitled:x"))),
            (Lines{"textDocument/publishDiagnostics file:///p/src/b.ts 1"}));
}

TEST(LspServerTest, AFailedRunLogsOnceThenClearsEveryDocument) {
  Fixture f;
  f.failure = "no config found in `/p`";
  // With no document open, only the log message goes out.
  EXPECT_EQ(
      summary(f.server.handle("textDocument/didOpen", open_params("untitled:x"))),
      (Lines{R"(window/logMessage {"message":"ostrivel: no config found in `/p`","type":1})"}));
  // The run fails here as well, but the document is recorded before the check, so the next answer
  // lists it.
  f.server.handle("textDocument/didOpen", open_params("file:///p/a.ts"));
  EXPECT_EQ(summary(f.server.handle("textDocument/didSave", open_params("file:///p/b.ts"))),
            (Lines{R"(window/logMessage {"message":"ostrivel: no config found in `/p`","type":1})",
                   "textDocument/publishDiagnostics file:///p/a.ts 0",
                   "textDocument/publishDiagnostics file:///p/b.ts 0"}));
  // A text that is not UTF-8 still goes out, with U+FFFD in its place.
  f.failure = "no config at `/p/\xFF.ts`";
  // The bytes EF BF BD are U+FFFD in UTF-8, put in place of the single byte FF. Null params also
  // show that a save naming no document still runs the check.
  EXPECT_EQ(f.server.handle("textDocument/didSave", Json(nullptr)).notifications[0].params.dump(),
            "{\"message\":\"ostrivel: no config at `/p/\xEF\xBF\xBD.ts`\",\"type\":1}");
  f.failure.reset();
  f.violations = {violation("b.ts", 1, 1)};
  // Once the run succeeds the log message is gone, and both documents opened during the failures
  // are still known.
  EXPECT_EQ(summary(f.server.handle("textDocument/didSave", open_params("file:///p/b.ts"))),
            (Lines{"textDocument/publishDiagnostics file:///p/a.ts 0",
                   "textDocument/publishDiagnostics file:///p/b.ts 1"}));
}

// A run that could not check some files says so in one warning per run, naming each, before
// the diagnostics: an editor never shows such a file as clean in silence.
TEST(LspServerTest, FilesNotCheckedAreLoggedAsOneWarningPerRun) {
  Fixture f;
  f.not_checked = {{"src/a.tsx", "its parse did not end (x)"},
                   {"src/b.tsx", "its parse did not end (y)"}};
  f.server.handle("textDocument/didOpen", open_params("file:///p/src/a.tsx"));
  // This is the second run with the same two files, and it warns again: the warning is not held
  // back after the first time. Both sentences share one message, split by a line feed that the
  // dump shows as \n. The open file gets an empty list although it was not checked.
  EXPECT_EQ(summary(f.server.handle("textDocument/didSave", open_params("file:///p/src/a.tsx"))),
            (Lines{"window/logMessage {\"message\":\"ostrivel: `src/a.tsx` was not checked \u2014 "
                   "its parse did not end (x)\\nostrivel: `src/b.tsx` was not checked \u2014 its "
                   "parse did not end (y)\",\"type\":2}",
                   "textDocument/publishDiagnostics file:///p/src/a.tsx 0"}));
  f.not_checked.clear();
  // With every file checked, no log message goes out at all.
  EXPECT_EQ(summary(f.server.handle("textDocument/didSave", open_params("file:///p/src/a.tsx"))),
            (Lines{"textDocument/publishDiagnostics file:///p/src/a.tsx 0"}));
}

TEST(LspServerTest, DocumentPathNeedsAFileUriInTheTextDocument) {
  // Percent escapes are decoded, so %20 comes back as a space.
  EXPECT_EQ(document_path(open_params("file:///p/My%20File.ts")), "/p/My File.ts");
  // Each value fails at a different point: params that are null or an array, a `textDocument` that
  // is a string, a member `url` instead of `uri`, a `uri` outside `textDocument`, and a scheme in
  // capitals, which is not accepted as `file`.
  for (const Json& params : {Json(nullptr), Json::array({1}), Json{{"textDocument", "file:///p"}},
                             Json{{"textDocument", Json{{"url", "file:///p"}}}},
                             Json{{"uri", "file:///p"}}, open_params("FILE:///p")}) {
    SCOPED_TRACE(params.dump());
    EXPECT_EQ(document_path(params), std::nullopt);
  }
}

}  // namespace
}  // namespace ostrivel::server
