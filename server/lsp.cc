/*
 * Turns an editor's LSP messages into project checks and sends the findings back as diagnostics.
 * The handlers that lsp_methods builds pass each message to one shared LspServer, then write the
 * LspAnswer it returns: the reply, the notifications, and whether the connection ends. An open or
 * a save records the document, checks the whole project and publishes for every open document,
 * while a close only forgets the document. Two things last from message to message: the list of
 * open documents and the memo inside the check.
 */
#include "server/lsp.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "core/text.h"
#include "engine/project_loading.h"
#include "engine/run.h"
#include "server/lsp_diagnostics.h"
#include "server/uri.h"

namespace ostrivel::server {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kVersion = OSTRIVEL_VERSION;
// Values of the protocol's MessageType, sent as `type` in window/logMessage.
constexpr int kErrorMessageType = 1;
constexpr int kWarningMessageType = 2;

enum class LspMethod { kInitialize, kInitialized, kShutdown, kExit, kDidOpen, kDidSave, kDidClose };

struct MethodName {
  std::string_view name;
  LspMethod method;
};

// lsp_methods registers one handler per entry, in this order. A new entry also needs its case in
// LspServer::handle.
constexpr std::array<MethodName, 7> kMethods = {{
    {"initialize", LspMethod::kInitialize},
    {"initialized", LspMethod::kInitialized},
    {"shutdown", LspMethod::kShutdown},
    {"exit", LspMethod::kExit},
    {"textDocument/didOpen", LspMethod::kDidOpen},
    {"textDocument/didSave", LspMethod::kDidSave},
    {"textDocument/didClose", LspMethod::kDidClose},
}};

std::optional<LspMethod> find_method(std::string_view name) {
  for (const MethodName& entry : kMethods) {
    if (entry.name == name) return entry.method;
  }
  return std::nullopt;
}

// Compares with same_path rather than as text, so `/p//src/./a.ts` counts as open when
// `/p/src/a.ts` is in the list.
bool is_open(const std::vector<std::string>& documents, std::string_view path) {
  return std::any_of(documents.begin(), documents.end(),
                     [path](const std::string& entry) { return same_path(entry, path); });
}

LspAnswer reply(Json result) {
  LspAnswer answer;
  answer.result = std::move(result);
  return answer;
}

}  // namespace

Json lsp_initialize_result() {
  // `includeText` is false because the check reads the files on disk and would have no use for the
  // saved text.
  return Json{
      {"capabilities",
       Json{{"textDocumentSync",
             Json{{"change", 1}, {"openClose", true}, {"save", Json{{"includeText", false}}}}}}},
      {"serverInfo", Json{{"name", "ostrivel"}, {"version", kVersion}}},
  };
}

std::optional<std::string> document_path(const Json& params) {
  if (!params.is_object()) return std::nullopt;
  const auto document = params.find("textDocument");
  if (document == params.end() || !document->is_object()) return std::nullopt;
  const auto uri = document->find("uri");
  // The type has to be tested first: get_ref throws when the value is not a string.
  if (uri == document->end() || !uri->is_string()) return std::nullopt;
  return path_of_file_uri(uri->get_ref<const std::string&>());
}

LspServer::LspServer(std::string root, ProjectCheck check)
    : root_(std::move(root)), check_(std::move(check)) {}

LspAnswer LspServer::handle(std::string_view method, const Json& params) {
  // A name missing from kMethods is handled like "initialized": the answer is empty, so nothing is
  // sent and the connection goes on.
  switch (find_method(method).value_or(LspMethod::kInitialized)) {
    case LspMethod::kInitialize:
      return reply(lsp_initialize_result());
    case LspMethod::kShutdown:
      // A JSON null is still a result, so a reply goes out; an empty optional would send none.
      return reply(Json(nullptr));
    case LspMethod::kExit: {
      LspAnswer answer;
      answer.exit = true;
      return answer;
    }
    case LspMethod::kDidOpen:
    case LspMethod::kDidSave:
      return open_or_save(params);
    case LspMethod::kDidClose:
      return close(params);
    case LspMethod::kInitialized:
      break;
  }
  return {};
}

// The check runs even when the params name no file path, as with `untitled:x`; then only the list
// of documents stays as it was.
LspAnswer LspServer::open_or_save(const Json& params) {
  if (std::optional<std::string> path = document_path(params)) {
    // A document keeps the spelling it was first opened with, and its URI is published from that
    // spelling.
    if (!is_open(open_documents_, *path)) open_documents_.push_back(std::move(*path));
  }
  LspAnswer answer;
  Result<ProjectRun, std::string> run = check_();
  // Stays empty when the run fails, so the loop below then publishes an empty list for each open
  // document. It is declared at this level because the diagnostics map points into it.
  std::vector<core::Violation> violations;
  if (run) {
    violations = std::move(run->violations);
    // Files no rule could run on get no diagnostics: the editor is told of them instead, one
    // message per run that names each.
    if (!run->not_checked.empty()) {
      std::string text;
      for (const engine::NotCheckedFile& file : run->not_checked) {
        if (!text.empty()) text += "\n";
        text += "ostrivel: " + engine::not_checked_sentence(file);
      }
      answer.notifications.push_back(
          {"window/logMessage",
           Json{{"message", core::decode_utf8_lossy(text)}, {"type", kWarningMessageType}}});
    }
  } else {
    answer.notifications.push_back(
        {"window/logMessage",
         // A path in the text (a `--config` as typed) need not be UTF-8.
         Json{{"message", "ostrivel: " + core::decode_utf8_lossy(run.error())},
              {"type", kErrorMessageType}}});
  }
  // Only the open documents' diagnostics are sent: the other files' are never grouped.
  const DiagnosticsMap diagnostics = lsp_diagnostics(root_, violations, open_documents_);
  // A document without violations is published too: its empty array replaces whatever the editor
  // still shows from an earlier run.
  for (const std::string& document : open_documents_) {
    answer.notifications.push_back(
        {"textDocument/publishDiagnostics",
         Json{{"diagnostics", diagnostics.diagnostics_of(document)}, {"uri", file_uri(document)}}});
  }
  return answer;
}

LspAnswer LspServer::close(const Json& params) {
  const std::optional<std::string> path = document_path(params);
  if (!path) return {};
  // A path that is not open erases nothing. No check runs here and nothing is published.
  std::erase_if(open_documents_,
                [&path](const std::string& entry) { return same_path(entry, *path); });
  return {};
}

ProjectCheck project_check(const ServerSettings& settings) {
  // Each save loads the project afresh; only what gives the answer that working it out again
  // would give is kept from one run to the next.
  auto memo = std::make_shared<engine::RunMemo>();
  // `settings` is held by reference and must outlive the returned check. The memo is shared, so
  // copies of the function go on using the same one.
  return [&settings, memo]() -> Result<ProjectRun, std::string> {
    auto project = engine::load_project(settings.path, settings.config, /*use_cache=*/true);
    if (!project) return Unexpected(project.error().message());
    engine::share_query_groups(project->rules, memo->query_groups);
    auto outcome = engine::check_project(*project, memo.get());
    if (!outcome) return Unexpected(engine::fmt_engine_error(outcome.error()));
    return ProjectRun{std::move(outcome->violations), std::move(outcome->not_checked)};
  };
}

MethodTable lsp_methods() {
  // The server is made on the first message, when the connection's settings are at hand.
  auto server = std::make_shared<std::optional<LspServer>>();
  MethodTable table;
  for (const MethodName& entry : kMethods) {
    table.push_back(
        {entry.name,
         [server, name = entry.name](Connection& connection,
                                     const Incoming& message) -> Result<Flow, ServerError> {
           if (!*server) {
             const ServerSettings& settings = connection.settings();
             server->emplace(settings.canonical_root.string(), project_check(settings));
           }
           LspAnswer answer = (*server)->handle(name, message.params);
           // The reply goes out before the notifications. The first write that fails ends the
           // handler with its error, and the rest is not sent.
           if (answer.result) {
             auto sent = connection.reply(message, std::move(*answer.result));
             if (!sent) return Unexpected(std::move(sent).error());
           }
           for (LspNotification& n : answer.notifications) {
             auto sent = connection.send(notification(std::move(n.method), std::move(n.params)));
             if (!sent) return Unexpected(std::move(sent).error());
           }
           return answer.exit ? Flow::kEnd : Flow::kContinue;
         }});
  }
  return table;
}

}  // namespace ostrivel::server
