#pragma once
/// Writing the safe fixes of a run into the source files: which fixes of a file are taken, in
/// which order they are applied, and the rewrite of each file.

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_dependency.h"
#include "core/position.h"
#include "core/result.h"
#include "core/violation.h"

namespace ostrivel::core {

/// What a fix run did: fixes accepted, files rewritten, and fixes passed over because another
/// fix in the same file had claimed their bytes.
struct FixSummary {
  uint64_t fixed = 0;
  uint64_t files = 0;
  uint64_t skipped = 0;
  friend bool operator==(const FixSummary&, const FixSummary&) = default;
};

/// The fixes of one file that will be applied, in ascending order of their ranges, and the
/// number of overlapping ones passed over.
struct FixPlan {
  std::vector<Fix> accepted;
  uint64_t skipped = 0;
};

/// Chooses the fixes to apply to `text` (valid UTF-8). Kept as candidates: the safe fixes whose
/// range is in order, within the text and on character boundaries; the others are dropped
/// uncounted. The candidates are sorted stably by start, then end; each one that overlaps the
/// last accepted one (ranges that only touch do not) is skipped and counted, the others are
/// accepted.
FixPlan plan_fixes(std::string_view text, std::span<const Fix> fixes);

/// `text` with the accepted fixes of a plan applied, the last first, so that the offsets of the
/// ones still to come stay valid.
std::string apply_plan(std::string_view text, std::span<const Fix> accepted);

/// A file that could not be rewritten: "cannot write `{}`: {}" with the path and the operating
/// system's error text.
class FixError {
 public:
  FixError(std::filesystem::path path, int errnum) : path_(std::move(path)), errnum_(errnum) {}
  const std::filesystem::path& path() const { return path_; }
  int errnum() const { return errnum_; }
  std::string message() const;

 private:
  std::filesystem::path path_;
  int errnum_;
};

/// Writes the safe fixes of `violations` into their files under `root` (the project path as the
/// user gave it), file by file in bytewise path order; within a file the fixes keep the order
/// of their violations. `checked` holds the BLAKE3 digest of each file's bytes as they were
/// checked: a file whose bytes now differ, or that has no digest, is passed over uncounted, as
/// is a file that cannot be read as UTF-8 text (or is a symbolic link). A file with an accepted
/// fix is replaced whole (`replace_file`); the first failure returns at once, and the files
/// rewritten before stay rewritten. First the folder of every checked file is rid of the
/// temporary files that runs killed while rewriting left there (`remove_dead_replace_temporaries`).
Result<FixSummary, FixError> apply_fixes(std::span<const Violation> violations,
                                         const std::filesystem::path& root,
                                         const std::map<ProjectPath, Digest>& checked);

}  // namespace ostrivel::core
