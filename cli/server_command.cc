#include "cli/server_command.h"

#include <utility>

#include "cli/project_loading.h"
#include "server/serve.h"

namespace ostrivel::cli {

server::ProjectLoader server_project_loader() {
  return [](const std::filesystem::path& root, const std::optional<std::filesystem::path>& config,
            bool use_cache) -> Result<engine::Project, std::string> {
    auto loaded = load_project(root, config, use_cache);
    if (!loaded) return Unexpected(loaded.error().message());
    return std::move(loaded).value();
  };
}

CommandResult run_server(const ServerArgs& args) {
  auto status = server::serve(args.path, args.config, args.protocol, server_project_loader());
  if (!status) return Unexpected(CliError::from(status.error()));
  return *status;
}

}  // namespace ostrivel::cli
