#pragma once
/// The run: a whole project, or a given list of its files, checked into one `RunOutcome`.

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "cache/file.h"
#include "cache/reduce_file.h"
#include "core/position.h"
#include "core/result.h"
#include "core/violation.h"
#include "engine/engine_error.h"
#include "engine/file_stamps.h"
#include "engine/outcome.h"
#include "engine/project.h"

namespace ostrivel::engine {

/// What a process that checks a project run after run (a server) keeps from one run for the
/// next, across projects loaded afresh: only what gives the answer that working it out again
/// would give (what checking the cache file's entries found, by their bytes; what decoding the
/// stored reduce phases gave, by their bytes; the digests of files whose status has not changed
/// since they were read).
struct RunMemo {
  cache::CacheReadMemo cache_file;
  /// The status of `.ostrivel/cache` taken before the read that `cache_file` holds: while the
  /// file's status vouches for the same bytes (`vouches_for_same_bytes`), it is not read again.
  std::optional<FileStamp> cache_file_stamp;
  /// What reading `.ostrivel/reduce` last found, by its bytes.
  cache::ReduceReadMemo reduce_file;
  /// The status and digest of every file the last whole run read (`FileStamps`).
  FileStamps file_stamps;
  /// The query groups of the last load, with what they compiled (`share_query_groups`).
  std::vector<std::shared_ptr<const QueryGroup>> query_groups;
};

/// Discovers the project's files and checks all of them; with `memo`, which that run then
/// updates.
Result<RunOutcome, EngineError> check_project(const Project& project, RunMemo* memo = nullptr);

/// Checks `files` (sorted bytewise, without duplicates). `partial` marks a selection of the
/// project's files: the cache file then keeps the entries of the other files.
Result<RunOutcome, EngineError> run_check_files(const Project& project,
                                                std::span<const core::ProjectPath> files,
                                                bool partial);

/// Puts `violations` in the run's final order: rule namespace, rule name, file (bytewise), line,
/// column; violations equal in all of them keep their order.
void sort_violations(std::vector<core::Violation>& violations);

/// The cache file of a run over a selection, read while the caller still finds the selection (git
/// lists it): on a thread of its own the image is read and its entries framed, then checked. A
/// run over a selection reads the file this way, and one given this reads nothing itself. Nothing
/// is read when the project's cache is off.
class CacheReadAhead {
 public:
  explicit CacheReadAhead(const Project& project);
  ~CacheReadAhead();
  CacheReadAhead(const CacheReadAhead&) = delete;
  CacheReadAhead& operator=(const CacheReadAhead&) = delete;

  /// The image and its entries as framed (`cache::read_cache_framed`), once read; nullptr when
  /// the cache is off.
  std::shared_ptr<const cache::CacheFileContents> framed();
  /// The entries of the image once checked (`cache::check_cache_image`): none when it is not
  /// sound.
  const cache::StoredPayloads& checked();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// `run_check_files` over a selection (`partial`) with its cache file read ahead.
Result<RunOutcome, EngineError> run_check_files(const Project& project,
                                                std::span<const core::ProjectPath> files,
                                                CacheReadAhead& cache_file);

}  // namespace ostrivel::engine
