#pragma once
/// Whole-file reads and writes that never leave a file half written: a replacement goes to a
/// fresh temporary file in the same folder and is renamed over the original.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/os_error.h"
#include "core/result.h"

namespace ostrivel::core {

/// The whole content of the regular file at `path`; the error is the `errno` of the failure
/// (EINVAL for anything but a regular file). A symbolic link as the last component is followed
/// only with `follow_link`; otherwise it fails with ELOOP. The open never blocks on a FIFO.
Result<std::string, int> read_whole_file(const std::filesystem::path& path, bool follow_link);

/// `read_whole_file` into `buffer`, which then holds exactly the file's bytes (and nothing in
/// particular on failure). Its room is kept and reused, so a caller reading many files through
/// one buffer allocates and faults in its memory once rather than for every file.
Result<void, int> read_whole_file_into(const std::filesystem::path& path, bool follow_link,
                                       std::string& buffer);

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

/// The temporary files of `replace_file` are named with this prefix, the writer's process id in
/// decimal, "-" and a counter of the writer: `.ostrivel-tmp-<pid>-<n>`.
inline constexpr std::string_view kReplaceTempPrefix = ".ostrivel-tmp-";

/// The process id a temporary file's name holds when it is `prefix`, a process id in decimal
/// (no leading zero) and, optionally, "-" and a decimal counter; otherwise nothing.
std::optional<pid_t> temporary_owner(std::string_view name, std::string_view prefix);

/// Removes from the folder `dir_fd` the temporary files named with `prefix` (as
/// `temporary_owner` reads them) whose writer no longer exists: those a writer killed between
/// writing and renaming left behind. A live process's files, this process's own and every other
/// name are left alone. Silent: a folder that cannot be read or a file that cannot be removed is
/// passed over.
void remove_dead_temporaries(int dir_fd, std::string_view prefix);

/// `remove_dead_temporaries` with the prefix of `replace_file`, in the folder `folder`, opened
/// without following a link there.
void remove_dead_replace_temporaries(const std::filesystem::path& folder);

}  // namespace ostrivel::core
