#pragma once
/// The one confinement of a rule-relative path to the project root: rule file access records a
/// read through it, and a cache hit re-checks the recorded dependency through it, so that both
/// see the same file (or the same refusal) for the same path.

#include <filesystem>
#include <string>
#include <string_view>

namespace ostrivel::core {

/// What a rule-relative path under the project root gives.
struct ConfinedRead {
  enum class Status {
    /// Absolute, with a ".." component, or resolving (through links, even to something missing)
    /// outside the root: never to be read.
    kOutsideRoot,
    /// Inside the root, but not a readable regular file (missing, a folder, a FIFO, a link as
    /// the last component of what exists, a name holding a NUL byte).
    kMissing,
    /// Read: `bytes` is the whole content.
    kRead,
  };
  Status status = Status::kMissing;
  std::string bytes;
};

/// Whether a "/"-separated path has a ".." component.
bool has_parent_component(std::string_view path);

/// Resolves `path` ("/"-separated, relative) below `root` (absolute and canonical), confines it
/// to the root and reads it without following a link in its last component.
ConfinedRead read_confined(const std::filesystem::path& root, std::string_view path);

}  // namespace ostrivel::core
