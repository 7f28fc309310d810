#include "engine/file_stamps.h"

#include <string>

namespace ostrivel::engine {

std::optional<FileStamp> file_stamp(std::string_view root, std::string_view path) {
  // As `std::filesystem::path`'s `/` joins them.
  if (!path.empty() && path.front() == '/') return file_stamp(std::string(path).c_str());
  std::string joined;
  joined.reserve(root.size() + 1 + path.size());
  joined.append(root);
  if (!joined.empty() && joined.back() != '/') joined.push_back('/');
  joined.append(path);
  return file_stamp(joined.c_str());
}

bool vouches_for_same_bytes(const FileStamp& then, const FileStamp& now, int64_t settled_ns) {
  if (!then.same_file_as(now)) return false;
  // Changed too close to the moment its status was taken: a change in the same tick would have
  // left the same times.
  return then.change_ns <= then.taken_ns - settled_ns &&
         then.modify_ns <= then.taken_ns - settled_ns;
}

const StampedDigest* FileStamps::find(std::string_view path, const FileStamp& now) const {
  const auto found = files.find(path);
  if (found == files.end()) return nullptr;
  return vouches_for_same_bytes(found->second.stamp, now, settled_ns) ? &found->second : nullptr;
}

}  // namespace ostrivel::engine
