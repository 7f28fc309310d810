#pragma once
/// Project loading: a project root and an optional config path turned into the `Project` that
/// a run reads, with every rule that is not off compiled for each of its languages.

#include <filesystem>
#include <optional>

#include "cli/cli_error.h"
#include "core/result.h"
#include "engine/project.h"

namespace ostrivel::cli {

/// The config file names looked for in the project root, in the order they are tried.
inline constexpr std::string_view kConfigCandidates[] = {"ostrivel.config.ts", "ostrivel.config.js",
                                                         "ostrivel.config.mjs"};

/// Loads the project at `root` from scratch: the root made canonical, the config found
/// (`config` as given, else the first existing candidate under `root`) and evaluated in a
/// bootstrap sandbox, the four languages registered, the include and exclude sets, every rule's
/// queries and gates compiled, the cache identity and today's date. `root` and `config` are used
/// as given (relative to the working directory; `config` is never joined to `root`). The first
/// failure is returned with its whole user-facing text; nothing is written anywhere.
Result<engine::Project, CliError> load_project(const std::filesystem::path& root,
                                               const std::optional<std::filesystem::path>& config,
                                               bool use_cache);

}  // namespace ostrivel::cli
