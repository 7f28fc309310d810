#pragma once
/// Writing to the standard streams, with a failed write as a `CliError`.

#include <string_view>

#include "cli/cli_error.h"
#include "core/result.h"

namespace ostrivel::cli {

/// Writes all of `text` to the file descriptor `fd`; a failure is the operating system's error,
/// "{} (os error {})".
Result<void, CliError> write_fd(int fd, std::string_view text);

/// `write_fd` on standard output.
Result<void, CliError> write_stdout(std::string_view text);

/// `write_fd` on standard error.
Result<void, CliError> write_stderr(std::string_view text);

}  // namespace ostrivel::cli
