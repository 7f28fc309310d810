#pragma once
/// Small POSIX file helpers: an owned descriptor, whole-file reads of regular files only.

#include <filesystem>
#include <string>

namespace ostrivel::cache {

/// Owns a file descriptor (negative: none) and closes it on destruction.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  /// Closes now; false when the close reports an error (written data may be lost).
  bool close();

 private:
  int fd_;
};

enum class ReadStatus {
  Read,        ///< the whole file is in the output
  Failed,      ///< missing, no permission, a dangling link, a read error
  NotRegular,  ///< it exists but is a directory, a FIFO, a device or a socket
};

/// Reads the whole file at `path` into `out`. The open never blocks (a FIFO cannot hang the
/// caller) and nothing but a regular file is read; with `follow_final_link` false a symbolic
/// link as the last component fails.
ReadStatus read_regular_file(const std::filesystem::path& path, bool follow_final_link,
                             std::string& out);

}  // namespace ostrivel::cache
