#pragma once
/// Confined read access to project files for rule code (`ctx.readFile`, `ctx.fileExists`):
/// every path is normalised, kept inside the project root, read and hashed once per file under
/// check, and remembered for the cache entry's dependencies.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "core/file_dependency.h"
#include "core/result.h"

namespace ostrivel::js {

/// The outcome of reading one path.
struct FileRead {
  /// Valid UTF-8: the whole text and the BLAKE3 digest of its bytes.
  struct Text {
    std::string contents;
    core::Digest digest{};
    friend bool operator==(const Text&, const Text&) = default;
  };
  /// Not a readable regular file.
  struct Missing {
    friend bool operator==(const Missing&, const Missing&) = default;
  };
  /// Read, but not valid UTF-8.
  struct NotText {
    core::Digest digest{};
    friend bool operator==(const NotText&, const NotText&) = default;
  };
  std::variant<Text, Missing, NotText> value;
  friend bool operator==(const FileRead&, const FileRead&) = default;
};

/// Why a path is refused; `path` is the text exactly as the rule passed it.
struct FileAccessError {
  enum class Kind { OutsideRoot, Absolute, NotUtf8 };
  Kind kind;
  std::string path;

  std::string message() const;
  friend bool operator==(const FileAccessError&, const FileAccessError&) = default;
};

/// The file-access state of one file under check, shared by the hosts of all its rules.
struct FileAccess {
  /// The project root, absolute and canonical.
  std::filesystem::path root;
  /// Every path read so far under its key: the path as `normalize_rule_path` gives it, which is
  /// also the path that was read. Refused paths are never stored, so every key is a relative
  /// path without ".." that was inside the root when it was read.
  std::map<std::string, FileRead, std::less<>> cache;
};

/// The outcome for `path`: from the cache, or resolved, read, hashed and stored on first use.
/// A refusal is not stored. A new outcome is stored only when `admit` (when given), asked with
/// the bytes its entry keeps (the key and the text), accepts them; when it refuses, nothing is
/// stored and the result is null. The pointer stays valid as long as `files`.
Result<const FileRead*, FileAccessError> read_project_file(
    FileAccess& files, std::string_view path,
    const std::function<bool(uint64_t bytes)>& admit = {});

}  // namespace ostrivel::js
