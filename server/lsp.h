#pragma once
// Private to its folder.
/// The LSP server's methods: the initialize result, the documents an editor has open, and the
/// whole-project check whose diagnostics every open or save publishes.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/violation.h"
#include "engine/outcome.h"
#include "server/transport.h"

namespace ostrivel::server {

/// What a whole-project check found: the violations in the run's order, and the files it could
/// not check.
struct ProjectRun {
  std::vector<core::Violation> violations;
  std::vector<engine::NotCheckedFile> not_checked;
};

/// Loads the project afresh and checks all of it as it is on disk: what the run found, or the
/// text of the failure that stopped the load or the run.
using ProjectCheck = std::function<Result<ProjectRun, std::string>()>;

/// The "initialize" result: full-text sync with open, close and save (without text), and
/// the server's name and version.
nlohmann::json lsp_initialize_result();

/// The path of the document a notification's params name (`textDocument.uri`, a "file://"
/// URI), or nothing.
std::optional<std::string> document_path(const nlohmann::json& params);

/// A notification the server sends.
struct LspNotification {
  std::string method;
  nlohmann::json params;
};

/// What handling one message produced, to be written in this order: the reply's result (sent
/// only when the message carries an id), then the notifications; `exit` ends the connection.
struct LspAnswer {
  std::optional<nlohmann::json> result;
  std::vector<LspNotification> notifications;
  bool exit = false;
};

/// The state of one editor connection: the open documents, in the order they were opened.
class LspServer {
 public:
  /// `root` is the connection's canonical root; `check` runs once per open or save.
  LspServer(std::string root, ProjectCheck check);

  /// Carries out `method` (one of `lsp_methods`) with its params.
  LspAnswer handle(std::string_view method, const nlohmann::json& params);

  const std::vector<std::string>& open_documents() const { return open_documents_; }

 private:
  LspAnswer open_or_save(const nlohmann::json& params);
  LspAnswer close(const nlohmann::json& params);

  std::string root_;
  ProjectCheck check_;
  std::vector<std::string> open_documents_;
};

/// The whole-project check of the connection's project: loaded afresh from the `server`
/// command's path and `--config` with the cache on, then checked as it is on disk.
ProjectCheck project_check(const ServerSettings& settings);

/// The methods of the LSP server, for the Content-Length framed connection. The table holds
/// one connection's open documents: make a fresh one per connection.
MethodTable lsp_methods();

}  // namespace ostrivel::server
