/*
 * Reads a file's status and the wall clock into integer nanosecond counts, so that two readings
 * can be compared field by field.
 */
#include "core/file_stamp.h"

#include <sys/stat.h>

#include <ctime>

namespace ostrivel::core {
namespace {

int64_t nanos(const struct timespec& time) {
  // The cast makes the product 64 bits wide; 2 s and 5 ns give 2,000,000,005.
  return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

bool FileStamp::same_file_as(const FileStamp& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         change_ns == other.change_ns && modify_ns == other.modify_ns;
}

std::optional<FileStamp> file_stamp(const char* path) {
  // The clock is read before `stat`, so a change made between the two calls is in the status and
  // not hidden behind a later time.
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

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  return file_stamp(path.c_str());
}

}  // namespace ostrivel::core
