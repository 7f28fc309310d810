#include "cache/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ostrivel::cache {

bool Fd::close() {
  if (fd_ < 0) return true;
  const int result = ::close(fd_);
  fd_ = -1;
  return result == 0;
}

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
  if (info.st_size > 0) out.reserve(static_cast<size_t>(info.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return ReadStatus::Read;
    if (n < 0) {
      if (errno == EINTR) continue;
      out.clear();
      return ReadStatus::Failed;
    }
    out.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace ostrivel::cache
