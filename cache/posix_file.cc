#include "cache/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ostrivel::cache {

ReadStatus read_regular_file(const std::filesystem::path& path, bool follow_final_link,
                             std::string& out) {
  out.clear();
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (!follow_final_link) flags |= O_NOFOLLOW;
  const Fd fd(::open(path.c_str(), flags));
  if (fd.get() < 0) return ReadStatus::Failed;
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return ReadStatus::Failed;
  if (!S_ISREG(info.st_mode)) return ReadStatus::NotRegular;
  // Straight into the string: room for the size the file has now, and more as it turns out
  // longer (one byte more than its size shows the end without another round).
  size_t size = 0;
  out.resize(std::max<size_t>(static_cast<size_t>(std::max<off_t>(info.st_size, 0)) + 1, 4096));
  for (;;) {
    if (size == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::read(fd.get(), out.data() + size, out.size() - size);
    if (n == 0) {
      out.resize(size);
      return ReadStatus::Read;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      out.clear();
      return ReadStatus::Failed;
    }
    size += static_cast<size_t>(n);
  }
}

}  // namespace ostrivel::cache
