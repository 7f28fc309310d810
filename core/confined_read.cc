#include "core/confined_read.h"

#include <system_error>

#include "core/file_io.h"

namespace ostrivel::core {

namespace {

// Whether `path` is `root` or lies below it, component by component.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (const auto& component : root) {
    if (component.empty()) continue;
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != component) return false;
    ++p;
  }
  return true;
}

}  // namespace

bool has_parent_component(std::string_view path) {
  size_t from = 0;
  while (from <= path.size()) {
    const size_t slash = path.find('/', from);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (path.substr(from, end - from) == "..") return true;
    from = end + 1;
  }
  return false;
}

ConfinedRead read_confined(const std::filesystem::path& root, std::string_view path) {
  using Status = ConfinedRead::Status;
  if (path.starts_with('/') || has_parent_component(path)) return {Status::kOutsideRoot, {}};
  // A file name cannot hold a NUL byte; the system calls would cut the path there.
  if (path.find('\0') != std::string_view::npos) return {Status::kMissing, {}};
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(root / path, ec);
  if (ec) return {Status::kMissing, {}};
  // The part of the path that exists is resolved, so a link out of the root is seen here
  // even when what it points to is missing.
  if (!is_within(resolved, root)) return {Status::kOutsideRoot, {}};
  // The path is canonical when it exists, so a link in its last component is not followed:
  // nothing swapped in after the resolution leads outside.
  auto bytes = read_whole_file(resolved, /*follow_link=*/false);
  if (!bytes) return {Status::kMissing, {}};
  return {Status::kRead, std::move(*bytes)};
}

}  // namespace ostrivel::core
