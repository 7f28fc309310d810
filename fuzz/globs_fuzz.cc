// Glob sets: patterns (one per line up to the first NUL byte) compiled, then matched against
// the paths after it (one per line).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/glob.h"

namespace {

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    out.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::vector<std::string> patterns = lines_of(input.substr(0, split));
  auto set = ostrivel::core::build_globs(patterns);
  if (!set) {
    (void)ostrivel::core::failed_pattern(set.error(), patterns);
    return 0;
  }
  if (split == std::string_view::npos) return 0;
  for (const std::string& path : lines_of(input.substr(split + 1))) (void)set->matches(path);
  return 0;
}
