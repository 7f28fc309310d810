#pragma once
/// Where things are: positions in a file, project-relative paths and locations.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrivel::core {

/// 1-based line and 1-based byte column.
struct Position {
  uint32_t line = 1;
  uint32_t column = 1;

  /// "line:column".
  std::string str() const;
  friend auto operator<=>(const Position&, const Position&) = default;
};

/// The 1-based number of a 0-based row, column or index, saturating at the largest 32-bit value
/// (so 4294967295 and anything above it give 4294967295).
constexpr uint32_t one_based(uint64_t zero_based) {
  constexpr uint64_t kMax = UINT32_MAX;
  return zero_based >= kMax ? static_cast<uint32_t>(kMax) : static_cast<uint32_t>(zero_based + 1);
}

/// A file's path relative to the project root: "/"-separated, no leading "./" or "/".
using ProjectPath = std::string;

struct Location {
  ProjectPath file;
  Position position;

  /// "file:line:column".
  std::string str() const;
  friend auto operator<=>(const Location&, const Location&) = default;
};

/// The normalisation every producer of a `ProjectPath` applies: lossy UTF-8 decoding, every
/// backslash turned into "/", then one leading "./" removed.
ProjectPath to_project_path(std::string_view path);

/// Whether `path` is in the normal form `to_project_path` gives, that is whether
/// `to_project_path(path) == path`: valid UTF-8, no backslash, no leading "./". (A path can be
/// the result of `to_project_path` and still not be in normal form: "././a" gives "./a".)
bool is_project_path(std::string_view path);

}  // namespace ostrivel::core
