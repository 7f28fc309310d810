/*
 * Reads, creates and replaces whole files through POSIX calls, giving the errno of the first
 * failure. A replacement is written to a temporary file in the target's folder and then renamed
 * over the target, so a reader sees the old content or the new, not a mixture. The temporary's
 * name carries the process id, from which a later cleanup tells whether its writer still runs.
 */
#include "core/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <vector>

#include "core/unique_fd.h"

namespace ostrivel::core {
namespace {

// write() may take only part of the bytes, so the rest is offered again; a call interrupted by a
// signal is repeated.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

// Writes, flushes and closes the temporary file; the `errno` of the first failure, else 0.
int fill_temporary(UniqueFd& fd, std::string_view bytes, const struct stat* kept) {
  if (kept != nullptr) {
    // Ownership first: changing the owner clears set-id bits, which the mode then restores.
    // Only a privileged caller can give a file away, so a refusal is no failure.
    (void)::fchown(fd.get(), kept->st_uid, kept->st_gid);
    // The mask keeps the permission, set-id and sticky bits and drops the file type.
    if (::fchmod(fd.get(), kept->st_mode & 07777) != 0) return errno;
  }
  if (const int error = write_all(fd.get(), bytes); error != 0) return error;
  // Flushed before the rename, so that a crash does not leave the target's name on data that never
  // reached the disk.
  if (::fsync(fd.get()) != 0) return errno;
  return fd.close();
}

}  // namespace

Result<void, int> read_whole_file_into(const std::filesystem::path& path, bool follow_link,
                                       std::string& buffer) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. The type is then checked on the
  // open descriptor, so the file checked is the file read.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_link ? 0 : O_NOFOLLOW);
  UniqueFd fd(::open(path.c_str(), flags));
  if (fd.get() < 0) return Unexpected(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Unexpected(errno);
  if (!S_ISREG(info.st_mode)) return Unexpected(EINVAL);
  // Straight into the buffer: room for the size the file has now, and more as it turns out
  // longer (one byte more than its size shows the end without another round). Shrinking keeps
  // the room, so a reused buffer is only written over.
  buffer.resize(std::max<size_t>(static_cast<size_t>(std::max<off_t>(info.st_size, 0)) + 1, 4096));
  size_t size = 0;
  for (;;) {
    // Reached when a file outgrows its reported size, as with /proc files that report 0: room goes
    // from 4096 to 8192 bytes and so on.
    if (size == buffer.size()) buffer.resize(buffer.size() * 2);
    const ssize_t got = ::read(fd.get(), buffer.data() + size, buffer.size() - size);
    if (got < 0) {
      if (errno == EINTR) continue;
      // After a failed read the buffer keeps its enlarged size and partial content, so callers
      // must not use it.
      return Unexpected(errno);
    }
    if (got == 0) break;
    size += static_cast<size_t>(got);
  }
  buffer.resize(size);
  return Ok{};
}

Result<std::string, int> read_whole_file(const std::filesystem::path& path, bool follow_link) {
  std::string bytes;
  if (auto read = read_whole_file_into(path, follow_link, bytes); !read) {
    return Unexpected(read.error());
  }
  return bytes;
}

Result<void, int> create_new_file(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL makes this fail with EEXIST when the name is taken, even by a dangling link.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.get() < 0) return Unexpected(errno);
  if (const int error = write_all(fd.get(), bytes); error != 0) return Unexpected(error);
  if (const int error = fd.close(); error != 0) return Unexpected(error);
  return Ok{};
}

Result<void, int> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  struct stat old {};
  const struct stat* kept = nullptr;
  // lstat looks at a link itself, so a link at `path` is replaced and its target left alone.
  if (::lstat(path.c_str(), &old) == 0) {
    if (S_ISREG(old.st_mode)) {
      // Renaming needs only the folder's permission; a file its owner made read-only stays so.
      if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return Unexpected(errno);
      kept = &old;
    }
  } else if (errno != ENOENT) {
    return Unexpected(errno);
  }

  // Shared by all threads, so their names differ; the process id separates processes. EEXIST can
  // still come from a leftover of an earlier process with the same id, and the next number is
  // tried.
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  std::filesystem::path temporary;
  int created = -1;
  for (int attempt = 0; attempt < 100 && created < 0; ++attempt) {
    temporary = folder / fmt::format("{}{}-{}", kReplaceTempPrefix, ::getpid(), counter++);
    created = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (created < 0 && errno != EEXIST) return Unexpected(errno);
  }
  if (created < 0) return Unexpected(EEXIST);

  UniqueFd fd(created);
  int error = fill_temporary(fd, bytes, kept);
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return Unexpected(error);
  }
  return Ok{};
}

// Accepts the prefix followed by an id, or by an id and a counter: "1234" and "1234-0" give 1234,
// while "0123", "12-" and "12-01" give nothing. An id too large for pid_t is refused as well.
std::optional<pid_t> temporary_owner(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  std::string_view rest = name.substr(prefix.size());
  const auto decimal = [](std::string_view digits) {
    return !digits.empty() && digits.front() != '0' &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    const std::string_view counter = rest.substr(dash + 1);
    if (counter != "0" && !decimal(counter)) return std::nullopt;
    rest = rest.substr(0, dash);
  }
  if (!decimal(rest)) return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  if (error != std::errc() || end != rest.data() + rest.size() || pid <= 0) return std::nullopt;
  return pid;
}

void remove_dead_temporaries(int dir_fd, std::string_view prefix) {
  // A second descriptor is opened because closedir() closes the one it was given, while `dir_fd`
  // stays the caller's.
  const int scan_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scan_fd < 0) return;
  DIR* dir = ::fdopendir(scan_fd);
  if (dir == nullptr) {
    ::close(scan_fd);
    return;
  }
  std::vector<std::string> dead;
  while (const dirent* entry = ::readdir(dir)) {
    const std::optional<pid_t> owner = temporary_owner(entry->d_name, prefix);
    // This process's own temporaries may be in use by another thread.
    if (!owner || *owner == ::getpid()) continue;
    // Signal 0 only tests for existence. Just ESRCH proves the process gone; EPERM means it runs
    // under another user. Names are collected first, so that the folder does not change during the
    // scan.
    if (::kill(*owner, 0) != 0 && errno == ESRCH) dead.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  for (const std::string& temp : dead) ::unlinkat(dir_fd, temp.c_str(), 0);
}

void remove_dead_replace_temporaries(const std::filesystem::path& folder) {
  const std::filesystem::path opened = folder.empty() ? "." : folder;
  // A folder that is itself a link, or cannot be opened, is left as it is.
  const UniqueFd dir_fd(::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir_fd.get() >= 0) remove_dead_temporaries(dir_fd.get(), kReplaceTempPrefix);
}

}  // namespace ostrivel::core
