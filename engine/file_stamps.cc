#include "engine/file_stamps.h"

#include <sys/stat.h>

#include <ctime>
#include <string>

namespace ostrivel::engine {
namespace {

int64_t nanos(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::optional<FileStamp> stamp_of(const char* path) {
  struct timespec now {};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return std::nullopt;
  struct stat info {};
  if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileStamp{static_cast<uint64_t>(info.st_dev),
                   static_cast<uint64_t>(info.st_ino),
                   static_cast<uint64_t>(info.st_size),
                   nanos(info.st_ctim),
                   nanos(info.st_mtim),
                   nanos(now)};
}

}  // namespace

bool FileStamp::same_file_as(const FileStamp& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         change_ns == other.change_ns && modify_ns == other.modify_ns;
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  return stamp_of(path.c_str());
}

std::optional<FileStamp> file_stamp(std::string_view root, std::string_view path) {
  // As `std::filesystem::path`'s `/` joins them.
  if (!path.empty() && path.front() == '/') return stamp_of(std::string(path).c_str());
  std::string joined;
  joined.reserve(root.size() + 1 + path.size());
  joined.append(root);
  if (!joined.empty() && joined.back() != '/') joined.push_back('/');
  joined.append(path);
  return stamp_of(joined.c_str());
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
