/*
 * Writes a whole text to a file descriptor by repeating the system call until no bytes are left;
 * the two stream functions just choose the descriptor.
 */
#include "cli/output.h"

#include <unistd.h>

#include <cerrno>

namespace ostrivel::cli {

Result<void, CliError> write_fd(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      // A signal cut in before any byte was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return Unexpected(io_error(errno));
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  return Ok{};
}

Result<void, CliError> write_stdout(std::string_view text) { return write_fd(STDOUT_FILENO, text); }

Result<void, CliError> write_stderr(std::string_view text) { return write_fd(STDERR_FILENO, text); }

}  // namespace ostrivel::cli
