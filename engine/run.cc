#include "engine/run.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "cache/file.h"
#include "core/discovery.h"
#include "engine/check_file.h"
#include "engine/parallel.h"
#include "engine/query_plan.h"
#include "engine/reduce.h"
#include "engine/run_settings.h"
#include "engine/sandbox_slot.h"
#include "engine/suppression.h"

namespace ostrivel::engine {
namespace {

using PerFile = std::optional<Result<FileOutcome, EngineError>>;

std::vector<PerFile> per_file_pass(const Project& project, std::span<const core::ProjectPath> files,
                                   const cache::StoredPayloads& old_cache,
                                   const js::RunBudgetRef& budget, unsigned threads) {
  std::vector<PerFile> results(files.size());
  const bool started = parallel_for_each(
      files.size(), threads, [&] { return std::make_unique<SandboxSlot>(project, budget); },
      // The run budget bounds JavaScript alone: a file that runs none (taken from the cache,
      // gated out, without matches) is checked however long the run has taken.
      [&](std::unique_ptr<SandboxSlot>& slot, size_t i) {
        results[i].emplace(check_file(project, *slot, old_cache, files[i]));
      });
  if (!started) {
    for (PerFile& result : results) {
      result.emplace(
          Unexpected(EngineError{EngineError::WorkerStart{"no worker thread could be started"}}));
    }
  }
  return results;
}

// Checks the cache file's entries on the pass's threads: a large cache is checked in a fraction
// of the time, and which thread checks an entry changes nothing.
void check_on_workers(size_t count, const std::function<void(size_t)>& job) {
  constexpr size_t kSmall = 64;  // fewer entries are checked faster than threads start
  const bool started =
      count >= kSmall && parallel_for_each(
                             count, 0, [] { return 0; }, [&](int&, size_t i) { job(i); });
  if (!started) {
    for (size_t i = 0; i < count; ++i) job(i);
  }
}

// The run's final order: rule namespace, rule name, file (bytewise), line, column.
void sort_violations(std::vector<core::Violation>& violations) {
  std::stable_sort(violations.begin(), violations.end(),
                   [](const core::Violation& a, const core::Violation& b) {
                     if (auto c = a.rule_id <=> b.rule_id; c != 0) return c < 0;
                     if (auto c = a.location.file.compare(b.location.file); c != 0) return c < 0;
                     return a.location.position < b.location.position;
                   });
}

}  // namespace

Result<RunOutcome, EngineError> check_project(const Project& project) {
  const std::vector<core::ProjectPath> files = core::discover_files(project.discovery);
  return run_check_files(project, files, false);
}

Result<RunOutcome, EngineError> run_check_files(const Project& project,
                                                std::span<const core::ProjectPath> files,
                                                bool partial) {
  return run_check_files_with(project, files, partial, RunSettings{});
}

Result<RunOutcome, EngineError> run_check_files_with(const Project& project,
                                                     std::span<const core::ProjectPath> files,
                                                     bool partial, RunSettings settings) {
  const js::RunBudgetRef budget = js::start_run_budget(project.limits.global_timeout);
  cache::CacheFileContents old_file;
  if (project.use_cache) old_file = cache::read_cache_contents(project.root, check_on_workers);
  const cache::StoredPayloads& old_cache = old_file.entries;

  std::vector<PerFile> results = per_file_pass(project, files, old_cache, budget, settings.threads);

  RunOutcome outcome;
  outcome.files_discovered = files.size();
  if (project.profile) outcome.profile.emplace();
  std::vector<core::StoredFact> facts;
  cache::CacheMap new_cache;
  SuppressionMap suppressions;
  std::vector<cache::CacheKey> reused;
  for (PerFile& per_file : results) {
    if (!per_file->has_value()) return Unexpected(std::move(*per_file).error());
    FileOutcome& file = per_file->value();
    cache::CacheEntry& result = file.result;
    std::move(result.violations.begin(), result.violations.end(),
              std::back_inserter(outcome.violations));
    std::move(result.facts.begin(), result.facts.end(), std::back_inserter(facts));
    if (file.from_cache) {
      reused.push_back(file.key);
    } else if (file.to_cache) {
      new_cache.insert_or_assign(file.key, std::move(*file.to_cache));
    }
    if (outcome.profile) {
      for (const auto& [rule, row] : file.profile) add_profile((*outcome.profile)[rule], row);
    }
    if (!result.suppressions.empty()) {
      suppressions.insert_or_assign(
          file.path,
          SuppressionEntry{std::move(result.suppressions), std::move(result.used_suppressions)});
    }
    if (file.parsed) ++outcome.files_parsed;
    if (file.checked_digest) outcome.checked_digests.emplace(file.path, *file.checked_digest);
  }
  results.clear();

  // A run that only took old entries would write the file it read again: it is left as it is.
  const bool unchanged =
      new_cache.empty() && !reused.empty() && (partial || reused.size() == old_cache.size());
  if (project.use_cache && !unchanged) {
    // Old entries go back as they are stored; a new entry takes the place of an old one
    // under its key.
    if (partial) {
      cache::write_cache_file(new_cache, project.root, old_cache);
    } else {
      cache::StoredPayloads kept;
      for (const cache::CacheKey& key : reused) {
        auto entry = old_cache.find(key);
        if (entry != old_cache.end()) kept.insert_or_assign(key, entry->second);
      }
      cache::write_cache_file(new_cache, project.root, kept);
    }
  }
  record_queries_mark(project);
  old_file = {};
  new_cache.clear();

  sort_facts(facts);
  auto reduced = run_reduce_phase(project, files, facts, budget);
  if (!reduced) return Unexpected(std::move(reduced).error());
  std::vector<core::Violation> kept =
      suppress_reduce_violations(suppressions, std::move(reduced).value());
  std::move(kept.begin(), kept.end(), std::back_inserter(outcome.violations));

  if (project.report_unused_suppressions) {
    std::vector<core::RuleId> reduce_rules;
    for (const CompiledRule& rule : project.rules) {
      if (rule.has_reduce) reduce_rules.push_back(rule.id);
    }
    std::vector<core::Violation> unused = unused_suppression_violations(
        suppressions, ReduceCoverage{project.run_reduce, reduce_rules});
    std::move(unused.begin(), unused.end(), std::back_inserter(outcome.violations));
  }

  sort_violations(outcome.violations);
  return outcome;
}

}  // namespace ostrivel::engine
