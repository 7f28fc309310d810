#pragma once
/// Whole-file reads and writes that never leave a file half written: a replacement goes to a
/// fresh temporary file in the same folder and is renamed over the original.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.h"

namespace ostrivel::core {

/// The text of an error the operating system reported: "{} (os error {})" with the system's
/// description and the error number.
std::string os_error_text(const std::error_code& error);
/// `os_error_text` of the `errno` value `errnum`.
std::string os_error_text(int errnum);

/// The whole content of the regular file at `path`; the error is the `errno` of the failure
/// (EINVAL for anything but a regular file). A symbolic link as the last component is followed
/// only with `follow_link`; otherwise it fails with ELOOP. The open never blocks on a FIFO.
Result<std::string, int> read_whole_file(const std::filesystem::path& path, bool follow_link);

/// Creates `path` holding `bytes`, with the default permissions (0666 less the umask). Fails,
/// touching nothing, when anything exists at `path`, a dangling symbolic link included.
Result<void, int> create_new_file(const std::filesystem::path& path, std::string_view bytes);

/// Makes `bytes` the content of `path`: written whole to a new temporary file in the same
/// folder (created exclusively, so nothing is written through a link), flushed to disk, then
/// renamed over `path`. A regular file at `path` keeps its permission bits and must be writable
/// by the caller; a symbolic link at `path` is itself replaced, its target left alone; a path
/// with nothing there gets the default permissions. On failure the temporary file is removed,
/// `path` is left as it was and the error is the `errno`.
Result<void, int> replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace ostrivel::core
