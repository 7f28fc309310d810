/*
 * Normalises a path in one pass: each kept component is appended to the output, and a ".." cuts
 * the last one off while the counter allows it.
 */
#include "js/rule_path.h"

namespace ostrivel::js {

std::string normalize_rule_path(std::string_view path) {
  std::string out;
  size_t removable = 0;  // components a ".." may still remove (the root counts as one)
  const bool rooted = path.starts_with('/');
  if (rooted) {
    out.push_back('/');
    removable = 1;
  }
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == ".." && removable > 0) {
      --removable;
      if (out == "/") continue;
      const size_t slash = out.rfind('/');
      if (slash == std::string::npos) {
        out.clear();
      } else {
        // For "/a" the slash is at 0, and keeping one character preserves the root.
        out.resize(slash == 0 ? 1 : slash);
      }
      continue;
    }
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
    // A kept ".." is not counted, so the next one cannot cancel it: "../../x" stays whole.
    if (part != "..") ++removable;
  }
  return out;
}

}  // namespace ostrivel::js
