#pragma once
/// Small POSIX file helpers: whole-file reads of regular files only.

#include <filesystem>
#include <string>

#include "core/unique_fd.h"

namespace ostrivel::cache {

using Fd = core::UniqueFd;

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
