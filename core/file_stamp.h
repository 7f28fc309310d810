#pragma once
/// A file's status as far as every change of its bytes changes it.
///
/// The kernel sets a file's change time to the current time on every change of its bytes (and
/// of its size, links, owner or mode), and no call sets it to another value; a status with the
/// same device, inode, size, change time and modification time is therefore the status of the
/// same bytes, unless the file changed within the same tick of the file system's clock as the
/// status was taken.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace ostrivel::core {

/// The parts of a file's status that every change of its bytes changes.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t change_ns = 0;
  int64_t modify_ns = 0;
  /// The wall-clock time just before the status was taken.
  int64_t taken_ns = 0;

  /// The same status, whenever taken.
  bool same_file_as(const FileStamp& other) const;
};

/// The status of the regular file at `path` (links followed), with the time it was taken; none
/// when there is no regular file there or it cannot be examined.
std::optional<FileStamp> file_stamp(const char* path);
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

}  // namespace ostrivel::core
