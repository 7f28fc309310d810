#include "server/lsp.h"

#include <algorithm>
#include <array>
#include <utility>

#include "server/lsp_diagnostics.h"
#include "server/uri.h"

namespace ostrivel::server {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kVersion = OSTRIVEL_VERSION;
constexpr int kErrorMessageType = 1;

enum class Method { kInitialize, kInitialized, kShutdown, kExit, kDidOpen, kDidSave, kDidClose };

struct MethodName {
  std::string_view name;
  Method method;
};

constexpr std::array<MethodName, 7> kMethods = {{
    {"initialize", Method::kInitialize},
    {"initialized", Method::kInitialized},
    {"shutdown", Method::kShutdown},
    {"exit", Method::kExit},
    {"textDocument/didOpen", Method::kDidOpen},
    {"textDocument/didSave", Method::kDidSave},
    {"textDocument/didClose", Method::kDidClose},
}};

std::optional<Method> find_method(std::string_view name) {
  for (const MethodName& entry : kMethods) {
    if (entry.name == name) return entry.method;
  }
  return std::nullopt;
}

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
  if (uri == document->end() || !uri->is_string()) return std::nullopt;
  return path_of_file_uri(uri->get_ref<const std::string&>());
}

LspServer::LspServer(std::string root, ProjectCheck check)
    : root_(std::move(root)), check_(std::move(check)) {}

bool LspServer::handles(std::string_view method) { return find_method(method).has_value(); }

LspAnswer LspServer::handle(std::string_view method, const Json& params) {
  switch (find_method(method).value_or(Method::kInitialized)) {
    case Method::kInitialize:
      return reply(lsp_initialize_result());
    case Method::kShutdown:
      return reply(Json(nullptr));
    case Method::kExit: {
      LspAnswer answer;
      answer.exit = true;
      return answer;
    }
    case Method::kDidOpen:
    case Method::kDidSave:
      return open_or_save(params);
    case Method::kDidClose:
      return close(params);
    case Method::kInitialized:
      break;
  }
  return {};
}

LspAnswer LspServer::open_or_save(const Json& params) {
  if (std::optional<std::string> path = document_path(params)) {
    if (!is_open(open_documents_, *path)) open_documents_.push_back(std::move(*path));
  }
  LspAnswer answer;
  Result<std::vector<core::Violation>, std::string> run = check_();
  std::vector<core::Violation> violations;
  if (run) {
    violations = std::move(*run);
  } else {
    answer.notifications.push_back(
        {"window/logMessage",
         Json{{"message", "ostrivel: " + run.error()}, {"type", kErrorMessageType}}});
  }
  const DiagnosticsMap diagnostics = lsp_diagnostics(root_, violations);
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
  std::erase_if(open_documents_,
                [&path](const std::string& entry) { return same_path(entry, *path); });
  return {};
}

}  // namespace ostrivel::server
