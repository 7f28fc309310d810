#pragma once
/// Loading a project's config: the config module is evaluated in a sandbox, its default export
/// turned into JSON by the config prelude, read strictly and validated.

#include <filesystem>
#include <string_view>

#include "config/config_error.h"
#include "config/resolve.h"
#include "core/result.h"
#include "js/sandbox.h"

namespace ostrivel::config {

/// Freezes the sandbox's intrinsics, so that no rule code runs before they are frozen, then
/// evaluates the entry module that imports `relative_config` (as `relative_to_root` gives it)
/// under `rules_root`. Every sandbox that holds a config evaluates it this way.
Result<void, js::JsError> evaluate_config_entry(js::Sandbox& sandbox,
                                                const std::filesystem::path& rules_root,
                                                std::string_view relative_config,
                                                js::CallDeadline deadline);

/// Evaluates the entry module that imports `config_path` (which must lie inside the canonical
/// `rules_root`) in `sandbox`, runs the config prelude under the sandbox's per-call timeout,
/// reads its JSON and resolves it. Every error carries `config_path` as text. The sandbox is
/// left with `globalThis.__ostrivelConfig` set, its module sources filled and no deadline armed.
Result<ResolvedConfig, ConfigError> load_config(js::Sandbox& sandbox,
                                                const std::filesystem::path& rules_root,
                                                const std::filesystem::path& config_path);

}  // namespace ostrivel::config
