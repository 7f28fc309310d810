/*
 * Prints positions and locations, and brings paths into the project's normal form.
 */
#include "core/position.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/text.h"

namespace ostrivel::core {

std::string Position::str() const { return fmt::format("{}:{}", line, column); }

std::string Location::str() const { return fmt::format("{}:{}", file, position.str()); }

ProjectPath to_project_path(std::string_view path) {
  if (is_project_path(path)) return ProjectPath(path);
  std::string text = decode_utf8_lossy(path);
  // Replacing backslashes first lets ".\a" become "./a", which then loses its prefix and gives
  // "a".
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text.starts_with("./")) text.erase(0, 2);
  return text;
}

bool is_project_path(std::string_view path) {
  return path.find('\\') == std::string_view::npos && !path.starts_with("./") &&
         is_valid_utf8(path);
}

}  // namespace ostrivel::core
