#pragma once
/// How the servers load the project for a request: the front end provides the loading, so this
/// layer needs nothing of it but this one call.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "engine/project.h"

namespace ostrivel::server {

/// Loads the project at `root` (as given on the command line) with the optional `config` path
/// and the use-cache switch, from scratch. A failure is the loading error's whole message.
using ProjectLoader = std::function<Result<engine::Project, std::string>(
    const std::filesystem::path& root, const std::optional<std::filesystem::path>& config,
    bool use_cache)>;

}  // namespace ostrivel::server
