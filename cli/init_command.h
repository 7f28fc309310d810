#pragma once
/// The `init` command: the starter config and a first local rule under the project root, and
/// the cache folder added to `.gitignore` when the root holds a git repository.

#include <filesystem>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "cli/dispatch.h"

namespace ostrivel::cli {

/// The starter config module, `ostrivel.config.ts`.
extern const std::string_view kStarterConfig;
/// The starter rule, `ostrivel/rules/no-debugger.ts` (`local/no-debugger`).
extern const std::string_view kStarterRule;

/// Whether a line of a `.gitignore` already names the cache folder: trimmed of Unicode white
/// space it reads ".ostrivel/" or ".ostrivel".
bool names_cache_folder(std::string_view line);

/// The `.gitignore` text with the cache folder added, or none when a line names it already.
/// The old bytes are kept as they are, whatever their encoding; a non-empty text gets a line
/// feed if it lacks one and an empty separator line before the two added lines.
std::optional<std::string> gitignore_with_cache(std::string_view old_text);

/// Writes the starter files (refusing to overwrite them without `force`; never writing through
/// a symbolic link), updates `.gitignore` when `path` holds `.git`, then prints what it made.
CommandResult run_init(const InitArgs& args);

}  // namespace ostrivel::cli
