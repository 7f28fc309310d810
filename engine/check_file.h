#pragma once
/// The check of one file inside the parallel pass: path gates, read, cache lookup, content gates,
/// directives, then one parse per grammar, the queries of its rules (`query_pass.h`) and each
/// rule's `check` handler calls, and the suppression matching of what the handlers reported.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cache/entry.h"
#include "cache/format.h"
#include "core/file_dependency.h"
#include "core/position.h"
#include "core/result.h"
#include "core/rule_id.h"
#include "engine/engine_error.h"
#include "engine/file_stamps.h"
#include "engine/outcome.h"
#include "engine/project.h"
#include "engine/reduce.h"
#include "engine/sandbox_slot.h"

namespace ostrivel::engine {

/// One file's result as the per-file check hands it to the run.
struct FileOutcome {
  /// The path exactly as the run's list gives it.
  core::ProjectPath path;
  /// The file's result: taken from the cache (then without its facts, which stay in
  /// `stored_facts`) or computed anew.
  cache::CacheEntry result;
  /// For a file taken from the cache, its facts as the old cache file stores them (a view into
  /// its image), decoded only if the reduce phase runs. The run also points it into `to_cache`
  /// for a file computed anew, and then empties the decoded facts.
  std::span<const uint8_t> stored_facts;
  /// For a file taken from the cache, the digest of `stored_facts` when the entry carries it.
  std::optional<core::Digest> stored_facts_digest;
  /// For a file computed anew with facts, their index for the reduce rules, when the run asks
  /// for it (`check_file` leaves it empty).
  std::optional<FileFactIndex> fact_index;
  /// One row per rule measured on this file (profiling on and the file computed anew).
  std::vector<std::pair<core::RuleId, RuleProfile>> profile;
  /// The per-file key `to_cache` is stored under, or the key of the old cache's entry that
  /// served (meaningful only with `to_cache` or `from_cache`).
  cache::CacheKey key{};
  /// A newly computed entry to keep in the cache file, if any, encoded (`cache::encode_entry`).
  std::optional<std::vector<uint8_t>> to_cache;
  /// Whether the file was parsed in this run or taken from the cache.
  bool parsed = false;
  /// Whether the old cache's entry under `key` served (it stays, unchanged, in the cache file).
  bool from_cache = false;
  /// Set when no rule could run on the file, as its parse was given up: what happened, e.g.
  /// "its parse did not end (…)". The file is then neither parsed nor cached.
  std::optional<std::string> not_checked;
  /// The digest of the bytes checked, when a violation of `result` carries a fix.
  std::optional<core::Digest> checked_digest;
  /// With `stamps` given to `check_file` and the cache on: the file's status before it was read
  /// (or the record that spared reading it) with the digest of its bytes.
  std::optional<StampedDigest> stamp;
};

/// The lowercase extension of the path's last component: the text after its last ".", none
/// when the component has no "." or only a leading one, or is "..".
std::optional<std::string> file_extension(std::string_view path);

/// Checks the file at `path` (as listed) with the job's `slot` against the old cache's
/// entries (a hit is decoded from them). With `stamps` (what an earlier run of the process read,
/// `FileStamps`) and the cache on, a file whose status is that of a settled record is looked up
/// by the record's digest, and read only when that finds no entry; the outcome carries the
/// file's stamp.
Result<FileOutcome, EngineError> check_file(const Project& project, SandboxSlot& slot,
                                            const cache::StoredPayloads& cache,
                                            const core::ProjectPath& path,
                                            const FileStamps* stamps = nullptr);

}  // namespace ostrivel::engine
