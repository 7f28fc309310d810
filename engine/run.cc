#include "engine/run.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cache/file.h"
#include "cache/format.h"
#include "core/digest.h"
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

// Whether the reduce phase may be taken from `.ostrivel/reduce`, which is keyed by the digests
// of every file's stored facts.
bool wants_fact_digests(const Project& project) {
  return project.use_cache && project.run_reduce &&
         std::any_of(project.rules.begin(), project.rules.end(),
                     [](const CompiledRule& rule) { return rule.has_reduce; });
}

// The digest of a file's facts section as the cache file stores it; nothing when the facts have
// no stored form. On the pass's threads.
std::optional<core::Digest> fact_digest(const FileOutcome& file) {
  if (file.from_cache) {
    return file.stored_facts_digest ? *file.stored_facts_digest
                                    : cache::facts_section_digest(file.stored_facts);
  }
  if (file.to_cache) return cache::facts_section_digest(cache::facts_section(*file.to_cache));
  if (file.result.facts.empty()) return cache::no_facts_digest();
  return std::nullopt;
}

// The cache file as the run reads it; with `memo`, the one read last while the file's status
// vouches that its bytes are the same.
std::shared_ptr<const cache::CacheFileContents> read_old_cache(const std::filesystem::path& root,
                                                               RunMemo* memo) {
  if (memo == nullptr) return cache::read_cache_contents(root, run_on_workers);
  // Taken before the read: a change after it changes the status the next run sees.
  const std::optional<FileStamp> now =
      file_stamp(root / cache::kStateDirName / cache::kCacheFileName);
  if (now && memo->cache_file_stamp && memo->cache_file.last &&
      vouches_for_same_bytes(*memo->cache_file_stamp, *now, memo->file_stamps.settled_ns)) {
    cache::remove_dead_state_temporaries(root);
    return memo->cache_file.last;
  }
  std::shared_ptr<const cache::CacheFileContents> contents =
      cache::read_cache_contents(root, run_on_workers, &memo->cache_file);
  memo->cache_file_stamp.reset();
  if (contents == memo->cache_file.last) memo->cache_file_stamp = now;
  return contents;
}

// Rule ids by their order, through pointers.
struct RuleIdLess {
  bool operator()(const core::RuleId* a, const core::RuleId* b) const { return *a < *b; }
};

// `reduce_rule_ids`: the reduce rules' ids when the reduce phase may run; the facts of a file
// computed anew are then indexed for it here, while their bytes are at hand.
std::vector<PerFile> per_file_pass(const Project& project, std::span<const core::ProjectPath> files,
                                   const cache::StoredPayloads& old_cache, const FileStamps* stamps,
                                   const js::RunBudgetRef& budget, unsigned threads,
                                   std::vector<std::optional<core::Digest>>* digests,
                                   std::span<const std::string> reduce_rule_ids) {
  std::vector<PerFile> results(files.size());
  const bool started = parallel_for_each(
      files.size(), threads, [&] { return std::make_unique<SandboxSlot>(project, budget); },
      // The run budget bounds rule code, parses and queries: a file that needs none of them
      // (taken from the cache, gated out) is checked however long the run has taken.
      [&](std::unique_ptr<SandboxSlot>& slot, size_t i) {
        results[i].emplace(check_file(project, *slot, old_cache, files[i], stamps));
        if (!results[i]->has_value()) return;
        FileOutcome& outcome = results[i]->value();
        if (digests != nullptr) (*digests)[i] = fact_digest(outcome);
        // A new entry holds the file's facts already: they are kept once, as encoded there.
        if (outcome.to_cache && !outcome.result.facts.empty()) {
          outcome.stored_facts = cache::facts_section(*outcome.to_cache);
          // A new, empty list: assigning `{}` would keep the old one's storage.
          outcome.result.facts = decltype(outcome.result.facts)();
          if (!reduce_rule_ids.empty()) {
            outcome.fact_index =
                index_file_facts(FileFacts{{}, outcome.stored_facts, {}}, reduce_rule_ids);
          }
        }
      });
  if (!started) {
    for (PerFile& result : results) {
      result.emplace(
          Unexpected(EngineError{EngineError::WorkerStart{"no worker thread could be started"}}));
    }
  }
  return results;
}

}  // namespace

Result<RunOutcome, EngineError> check_project(const Project& project, RunMemo* memo) {
  const std::vector<core::ProjectPath> files = core::discover_files(project.discovery);
  return run_check_files_with(project, files, false, RunSettings{.threads = 0, .memo = memo});
}

Result<RunOutcome, EngineError> run_check_files(const Project& project,
                                                std::span<const core::ProjectPath> files,
                                                bool partial) {
  return run_check_files_with(project, files, partial, RunSettings{});
}

struct CacheReadAhead::State {
  std::shared_ptr<cache::CacheFileContents> file;
  cache::StoredPayloads checked;
  std::exception_ptr failure;
  std::mutex lock;
  std::condition_variable framed;
  bool is_framed = false;
  std::thread thread;

  void read(const std::filesystem::path& root) {
    try {
      std::shared_ptr<cache::CacheFileContents> read = cache::read_cache_framed(root);
      {
        const std::lock_guard<std::mutex> hold(lock);
        file = read;
        is_framed = true;
      }
      framed.notify_all();
      if (read->entries.empty()) return;
      const std::string& image = read->image;
      checked = cache::check_cache_image(
          {reinterpret_cast<const uint8_t*>(image.data()), image.size()}, run_on_workers);
    } catch (...) {
      {
        const std::lock_guard<std::mutex> hold(lock);
        failure = std::current_exception();
        is_framed = true;
      }
      framed.notify_all();
    }
  }
};

CacheReadAhead::CacheReadAhead(const Project& project) : state_(std::make_unique<State>()) {
  if (!project.use_cache) {
    state_->is_framed = true;
    return;
  }
  try {
    state_->thread =
        std::thread([state = state_.get(), &root = project.root] { state->read(root); });
  } catch (const std::system_error&) {
    state_->read(project.root);
  }
}

CacheReadAhead::~CacheReadAhead() {
  if (state_->thread.joinable()) state_->thread.join();
}

std::shared_ptr<const cache::CacheFileContents> CacheReadAhead::framed() {
  std::unique_lock<std::mutex> hold(state_->lock);
  state_->framed.wait(hold, [&] { return state_->is_framed; });
  if (state_->failure) std::rethrow_exception(state_->failure);
  return state_->file;
}

const cache::StoredPayloads& CacheReadAhead::checked() {
  if (state_->thread.joinable()) state_->thread.join();
  if (state_->failure) std::rethrow_exception(state_->failure);
  return state_->checked;
}

Result<RunOutcome, EngineError> run_check_files(const Project& project,
                                                std::span<const core::ProjectPath> files,
                                                CacheReadAhead& cache_file) {
  return run_check_files_with(project, files, true, RunSettings{.cache_file = &cache_file});
}

Result<RunOutcome, EngineError> run_check_files_with(const Project& project,
                                                     std::span<const core::ProjectPath> files,
                                                     bool partial, RunSettings settings) {
  const js::RunBudgetRef budget = js::start_run_budget(project.limits.global_timeout);
  // The files of a selection have mostly changed since the last run and need their queries:
  // those compile while the cache file is read.
  BackgroundTask query_compile;
  if (partial && project.query_strategy == QueryStrategy::Merged && !files.empty()) {
    query_compile.start([&] { compile_queries_for(project, files); });
  }
  static const cache::StoredPayloads kNoEntries;
  // A run over a selection checks the cache file's entries while its pass runs: the pass looks
  // keys up among the entries as framed, and after it the image must prove sound, or the run is
  // the run of an unusable file (below).
  const bool check_alongside = project.use_cache && partial && settings.memo == nullptr;
  std::shared_ptr<const cache::CacheFileContents> old_file;
  std::optional<CacheReadAhead> own_read;
  CacheReadAhead* read_ahead = settings.cache_file;
  if (check_alongside) {
    if (read_ahead == nullptr) read_ahead = &own_read.emplace(project);
    old_file = read_ahead->framed();
  } else if (project.use_cache) {
    old_file = read_old_cache(project.root, settings.memo);
  }
  const cache::StoredPayloads* old_entries = old_file ? &old_file->entries : &kNoEntries;

  const bool digesting = wants_fact_digests(project);
  std::vector<std::optional<core::Digest>> digests(digesting ? files.size() : 0);
  const std::vector<std::string> reduce_rule_ids =
      project.run_reduce ? rule_id_texts(reduce_rules(project)) : std::vector<std::string>();
  FileStamps* stamps = settings.memo != nullptr ? &settings.memo->file_stamps : nullptr;
  if (stamps != nullptr)
    stamps->keys_under = KeysMadeUnder{project.cache_key.finish(), project.today};
  std::vector<PerFile> results =
      per_file_pass(project, files, *old_entries, stamps, budget, settings.threads,
                    digesting ? &digests : nullptr, reduce_rule_ids);
  if (check_alongside) {
    const cache::StoredPayloads& checked_entries = read_ahead->checked();
    const bool sound = !checked_entries.empty() || old_entries->empty();
    // A defect anywhere leaves the file no entry: a file that hit one is checked again, as the
    // run of an empty cache checks it (a miss is one either way).
    if (!sound && std::any_of(results.begin(), results.end(), [](const PerFile& result) {
          return result->has_value() && result->value().from_cache;
        })) {
      results = per_file_pass(project, files, kNoEntries, stamps, budget, settings.threads,
                              digesting ? &digests : nullptr, reduce_rule_ids);
    }
    old_entries = &checked_entries;
  }
  const cache::StoredPayloads& old_cache = *old_entries;
  // The stamps of this run's files replace the last run's.
  decltype(FileStamps::files) new_stamps;
  if (stamps != nullptr) new_stamps.reserve(files.size());

  RunOutcome outcome;
  outcome.files_discovered = files.size();
  if (project.profile) outcome.profile.emplace();
  // Per file with facts, in list order: as the old cache file or the new entry stores them, or
  // decoded when the file has no entry.
  std::vector<FileFacts> file_facts;
  cache::EncodedPayloads new_cache;
  // New entries replaced under their key: their facts may still be needed.
  std::vector<std::vector<uint8_t>> displaced;
  SuppressionMap suppressions;
  std::vector<cache::CacheKey> reused;
  size_t violation_count = 0;
  for (const PerFile& per_file : results) {
    if (per_file->has_value()) violation_count += per_file->value().result.violations.size();
  }
  outcome.violations.reserve(violation_count);
  for (PerFile& per_file : results) {
    if (!per_file->has_value()) return Unexpected(std::move(*per_file).error());
    FileOutcome& file = per_file->value();
    cache::CacheEntry& result = file.result;
    std::move(result.violations.begin(), result.violations.end(),
              std::back_inserter(outcome.violations));
    if (!result.facts.empty() || file.stored_facts.size() > cache::kNoFactsBytes) {
      file_facts.push_back(
          FileFacts{std::move(result.facts), file.stored_facts, std::move(file.fact_index)});
    }
    if (file.from_cache) {
      reused.push_back(file.key);
    } else if (file.to_cache) {
      auto [place, inserted] = new_cache.try_emplace(file.key);
      if (!inserted) displaced.push_back(std::move(place->second));
      // A moved vector keeps its bytes where they are, so `stored_facts` stays good.
      place->second = std::move(*file.to_cache);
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
    if (file.not_checked) outcome.not_checked.push_back({file.path, std::move(*file.not_checked)});
    if (file.checked_digest) outcome.checked_digests.emplace(file.path, *file.checked_digest);
    if (stamps != nullptr && file.stamp) new_stamps.insert_or_assign(file.path, *file.stamp);
    // What is left of the file's result is not needed again.
    per_file.reset();
  }
  results = decltype(results)();
  if (stamps != nullptr && !partial) stamps->files = std::move(new_stamps);

  // A run that only took old entries would write the file it read again: it is left as it is.
  const bool unchanged =
      new_cache.empty() && !reused.empty() && (partial || reused.size() == old_cache.size());
  // Old entries go back as they are stored; a new entry takes the place of an old one under its
  // key. The file is written while the reduce phase runs: both only read what the pass left.
  cache::StoredPayloads kept_entries;
  if (project.use_cache && !unchanged && !partial) {
    std::vector<cache::StoredPayloads::value_type> kept;
    kept.reserve(reused.size());
    for (const cache::CacheKey& key : reused) {
      auto entry = old_cache.find(key);
      if (entry != old_cache.end()) kept.emplace_back(key, entry->second);
    }
    kept_entries = cache::StoredPayloads(std::move(kept));
  }
  BackgroundTask cache_write;
  if (project.use_cache && !unchanged) {
    cache_write.start([&] {
      cache::write_cache_entries(new_cache, partial ? old_cache : kept_entries, project.root);
    });
  }
  record_queries_mark(project);
  reused = decltype(reused)();

  ReduceInput input;
  if (digesting &&
      std::all_of(digests.begin(), digests.end(),
                  [](const std::optional<core::Digest>& d) { return d.has_value(); })) {
    std::vector<core::Digest>& list = input.fact_digests.emplace();
    list.reserve(digests.size());
    for (const std::optional<core::Digest>& digest : digests) list.push_back(*digest);
  }
  digests = decltype(digests)();
  if (settings.memo != nullptr) input.reduce_memo = &settings.memo->reduce_file;
  // Each reduce rule's facts, read from the stored facts where they are: the old cache file's
  // image and the new entries are let go once the phase is over.
  input.facts = [&](std::span<const CompiledRule* const> rules) {
    return facts_of_rules(file_facts, rules);
  };
  auto reduced = run_reduce_phase(project, files, input, budget);
  cache_write.finish();
  file_facts = decltype(file_facts)();
  old_file.reset();
  new_cache = {};
  displaced = decltype(displaced)();
  if (!reduced) return Unexpected(std::move(reduced).error());
  std::vector<core::Violation> kept =
      suppress_reduce_violations(suppressions, std::move(reduced).value());
  outcome.violations.reserve(outcome.violations.size() + kept.size());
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

// The violations are large and many (a cross-file rule
// reports across the whole project), so their order is found over small keys (each rule id and
// each file ranked once, the keys sorted by counting), and then each violation is moved once.
void sort_violations(std::vector<core::Violation>& violations) {
  // Each distinct rule id and file by a number, then the numbers by the order of what they name.
  std::map<const core::RuleId*, uint32_t, RuleIdLess> rule_ids;
  std::unordered_map<std::string_view, uint32_t> file_ids;
  std::vector<std::string_view> files;
  struct Key {
    uint32_t rule;
    uint32_t file;
    core::Position position;
  };
  std::vector<Key> keys;
  keys.reserve(violations.size());
  const core::Violation* last = nullptr;
  for (size_t i = 0; i < violations.size(); ++i) {
    const core::Violation& violation = violations[i];
    Key key{0, 0, violation.location.position};
    // Violations of one rule and file mostly come one after another.
    if (last != nullptr && violation.rule_id == last->rule_id) {
      key.rule = keys.back().rule;
    } else {
      key.rule = rule_ids.try_emplace(&violation.rule_id, static_cast<uint32_t>(rule_ids.size()))
                     .first->second;
    }
    if (last != nullptr && violation.location.file == last->location.file) {
      key.file = keys.back().file;
    } else {
      auto [found, added] =
          file_ids.try_emplace(violation.location.file, static_cast<uint32_t>(files.size()));
      if (added) files.push_back(violation.location.file);
      key.file = found->second;
    }
    keys.push_back(key);
    last = &violation;
  }
  std::vector<uint32_t> rule_rank(rule_ids.size());
  uint32_t next = 0;
  for (const auto& [id, number] : rule_ids) rule_rank[number] = next++;
  std::vector<uint32_t> by_name(files.size());
  for (uint32_t i = 0; i < by_name.size(); ++i) by_name[i] = i;
  std::sort(by_name.begin(), by_name.end(),
            [&](uint32_t a, uint32_t b) { return files[a] < files[b]; });
  std::vector<uint32_t> file_rank(files.size());
  for (uint32_t rank = 0; rank < by_name.size(); ++rank) file_rank[by_name[rank]] = rank;
  for (Key& key : keys) {
    key.rule = rule_rank[key.rule];
    key.file = file_rank[key.file];
  }
  // Stable counting sorts, by file and then by rule; each run of one rule and file is then put
  // in position order, stably (the pass mostly leaves it so already).
  auto counting_sort = [&](const std::vector<uint32_t>& in, size_t buckets, auto bucket_of) {
    std::vector<uint32_t> starts(buckets + 1, 0);
    for (const uint32_t k : in) ++starts[bucket_of(keys[k]) + 1];
    for (size_t b = 0; b < buckets; ++b) starts[b + 1] += starts[b];
    std::vector<uint32_t> out(in.size());
    for (const uint32_t k : in) out[starts[bucket_of(keys[k])]++] = k;
    return out;
  };
  std::vector<uint32_t> order(keys.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  order = counting_sort(order, files.size(), [](const Key& key) { return key.file; });
  order = counting_sort(order, rule_rank.size(), [](const Key& key) { return key.rule; });
  const auto by_position = [&](uint32_t a, uint32_t b) {
    return keys[a].position < keys[b].position;
  };
  for (size_t begin = 0; begin < order.size();) {
    size_t end = begin + 1;
    while (end < order.size() && keys[order[end]].rule == keys[order[begin]].rule &&
           keys[order[end]].file == keys[order[begin]].file) {
      ++end;
    }
    const auto run_begin = order.begin() + static_cast<ptrdiff_t>(begin);
    const auto run_end = order.begin() + static_cast<ptrdiff_t>(end);
    if (!std::is_sorted(run_begin, run_end, by_position)) {
      std::stable_sort(run_begin, run_end, by_position);
    }
    begin = end;
  }
  // The permutation applied in place, cycle by cycle: `from[i]` is the violation that belongs
  // at `i`.
  std::vector<uint32_t>& from = order;
  keys = decltype(keys)();
  for (size_t start = 0; start < from.size(); ++start) {
    if (from[start] == start) continue;
    core::Violation held = std::move(violations[start]);
    size_t at = start;
    while (from[at] != start) {
      const size_t source = from[at];
      violations[at] = std::move(violations[source]);
      from[at] = static_cast<uint32_t>(at);
      at = source;
    }
    violations[at] = std::move(held);
    from[at] = static_cast<uint32_t>(at);
  }
}

std::string not_checked_sentence(const NotCheckedFile& file) {
  return "`" + file.path + "` was not checked \u2014 " + file.reason;
}

}  // namespace ostrivel::engine
