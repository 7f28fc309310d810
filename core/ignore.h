#pragma once
// Private to its folder.
/// Ignore files in gitignore syntax (".gitignore", ".ignore", git's "info/exclude", the global
/// excludes file): their rules and how a path is matched against them.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrivel::core {

/// What one ignore file says about a path.
enum class IgnoreMatch { None, Ignore, Whitelist };

/// The rules of one ignore file. Matching is bytewise and case-sensitive, takes no lock and may
/// run on many threads.
class IgnoreRules {
 public:
  IgnoreRules() = default;

  /// Reads gitignore text: blank lines and "#" comments are skipped, "!" negates, a trailing "/"
  /// limits a rule to directories, a "/" elsewhere anchors it to the file's directory, unescaped
  /// trailing spaces are dropped, and a line that is not a valid pattern is skipped.
  static IgnoreRules parse(std::string_view text);

  /// The last rule matching `path` (relative to the ignore file's directory, "/"-separated)
  /// decides; rules for directories only are passed over when `is_dir` is false.
  IgnoreMatch match(std::string_view path, bool is_dir) const;

  /// Whether no rule was read.
  bool empty() const { return impl_ == nullptr; }

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

/// The user's global git excludes file: `core.excludesFile` from "$XDG_CONFIG_HOME/git/config"
/// (or "~/.config/git/config") and "~/.gitconfig", the latter winning, else git's default
/// "$XDG_CONFIG_HOME/git/ignore" (or "~/.config/git/ignore"). None when neither variable helps.
std::optional<std::filesystem::path> global_excludes_file();

}  // namespace ostrivel::core
