#include "engine/reduce.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "cache/format.h"
#include "cache/key.h"
#include "cache/reduce_file.h"
#include "engine/parallel.h"
#include "engine/sandbox_slot.h"
#include "js/ctx.h"
#include "js/handler_call.h"
#include "js/sandbox.h"

namespace ostrivel::engine {
namespace {

core::Violation reduce_violation(cache::ReduceRecord report, const CompiledRule& rule) {
  core::Violation violation;
  violation.rule_id = rule.id;
  violation.location = core::Location{core::to_project_path(report.file),
                                      core::Position{report.line, report.column}};
  violation.message = report.message ? std::move(*report.message) : rule.card.message;
  violation.remediation = rule.card.remediation;
  violation.severity = rule.severity;
  return violation;
}

// One rule's call; its reports, or the error of the call.
Result<std::vector<js::ReduceReport>, js::JsError> call_reduce(
    js::Sandbox& sandbox, const CompiledRule& rule, const std::vector<std::string>& files,
    std::shared_ptr<const js::ReduceFactSource> facts, js::Duration timeout) {
  auto call = std::make_shared<js::ReduceCall>(std::move(facts));
  js::release_native_memory(sandbox);
  js::reset_memory_ceiling(sandbox);
  std::optional<js::JsError> failure = js::call_handler(
      sandbox, js::Handler::kReduce, static_cast<uint32_t>(rule.index),
      [&] { return js::build_reduce_ctx(sandbox.context(), files, call); }, timeout);
  // The `ctx` may outlive the call inside the sandbox, for a later rule to use: from here on its
  // members throw.
  std::vector<js::ReduceReport> reports = call->end();
  js::release_native_memory(sandbox);
  if (failure) return Unexpected(std::move(*failure));
  return reports;
}

}  // namespace

void sort_facts(std::vector<core::StoredFact>& facts) {
  auto before = [](const core::StoredFact& a, const core::StoredFact& b) {
    if (auto c = a.rule_id <=> b.rule_id; c != 0) return c < 0;
    if (auto c = a.file.compare(b.file); c != 0) return c < 0;
    return a.sequence < b.sequence;
  };
  std::stable_sort(facts.begin(), facts.end(), before);
}

std::vector<js::ReduceFact> facts_of_rule(std::span<const core::StoredFact> facts,
                                          const CompiledRule& rule) {
  std::vector<js::ReduceFact> out;
  for (const core::StoredFact& fact : facts) {
    if (fact.rule_id == rule.id) out.push_back(js::ReduceFact{fact.kind, fact.file, fact.json});
  }
  return out;
}

namespace {

// Whether `a` comes before the place of a fact in `file` with `sequence`, or is that place.
bool not_after(const FactPlace& a, std::string_view file, uint32_t sequence) {
  const int c = a.file.compare(file);
  return c < 0 || (c == 0 && a.sequence <= sequence);
}

// Where a fact is: its file's place in the list and, in that file's stored facts section, the
// offset of its record, or, among its decoded facts, its index; and its kind's place in its
// rule's list of kinds.
struct FactRef {
  uint32_t file = 0;
  uint32_t at = 0;
  uint32_t kind = 0;
};

// The place of `kind` in `kinds`, added at the end when it is not there.
uint32_t kind_index(std::vector<std::string>& kinds, std::string_view kind) {
  auto found = std::find(kinds.begin(), kinds.end(), kind);
  if (found == kinds.end()) found = kinds.insert(kinds.end(), std::string(kind));
  return static_cast<uint32_t>(found - kinds.begin());
}

// A rule's facts read where the files keep them, each time a selection asks for them; only facts
// of the kind asked for are read.
class StoredRuleFacts final : public js::ReduceFactSource {
 public:
  StoredRuleFacts(std::span<const FileFacts> files, std::vector<FactRef> refs,
                  std::vector<std::string> kinds)
      : files_(files), refs_(std::move(refs)), kinds_(std::move(kinds)) {}

  void for_each(const std::optional<std::string>& kind,
                const js::FactVisitor& each) const override {
    std::optional<uint32_t> wanted;
    if (kind) {
      auto found = std::find(kinds_.begin(), kinds_.end(), *kind);
      if (found == kinds_.end()) return;
      wanted = static_cast<uint32_t>(found - kinds_.begin());
    }
    cache::FactView view;
    for (size_t k = 0; k < refs_.size(); ++k) {
      const FactRef& ref = refs_[k];
      if (wanted && ref.kind != *wanted) continue;
      // The records lie where each file's check left them, all over the heap: the record a few
      // facts ahead is fetched while this one is read.
      if (k + kFetchAhead < refs_.size()) {
        const FactRef& ahead = refs_[k + kFetchAhead];
        const std::span<const uint8_t> stored = files_[ahead.file].stored;
        if (ahead.at < stored.size()) __builtin_prefetch(stored.data() + ahead.at);
      }
      const FileFacts& file = files_[ref.file];
      if (file.stored.empty()) {
        const core::StoredFact& fact = file.decoded[ref.at];
        each(fact.file, fact.json);
      } else if (cache::read_fact_view_at(file.stored, ref.at, view)) {
        each(view.file, view.json);
      }  // else: read once already, it cannot fail
    }
  }

 private:
  static constexpr size_t kFetchAhead = 8;
  std::span<const FileFacts> files_;
  std::vector<FactRef> refs_;
  std::vector<std::string> kinds_;
};

// Calls `each` with every fact of the file, in its order, and where it is: the offset of its
// record in the stored facts section, or its index among the decoded facts. False where the
// stored facts can only be decoded (`cache::for_each_fact_view`).
bool for_each_file_fact(const FileFacts& file,
                        const std::function<void(const cache::FactView&, size_t)>& each) {
  if (!file.stored.empty()) return cache::for_each_fact_view(file.stored, each);
  const core::RuleId* last_rule = nullptr;
  std::string rule_text;
  for (size_t i = 0; i < file.decoded.size(); ++i) {
    const core::StoredFact& fact = file.decoded[i];
    if (last_rule == nullptr || !(*last_rule == fact.rule_id)) {
      last_rule = &fact.rule_id;
      rule_text = fact.rule_id.str();
    }
    each(cache::FactView{rule_text, fact.file, fact.kind, fact.json, fact.sequence}, i);
  }
  return true;
}

// Every rule's facts decoded, sorted and copied: for facts that are not in sorted order.
RuleFacts sorted_copies(std::span<const FileFacts> files,
                        std::span<const CompiledRule* const> rules) {
  std::vector<core::StoredFact> facts;
  for (const FileFacts& file : files) {
    if (file.stored.empty()) {
      facts.insert(facts.end(), file.decoded.begin(), file.decoded.end());
    } else {
      std::vector<core::StoredFact> decoded;
      if (cache::decode_facts(file.stored, decoded)) {
        std::move(decoded.begin(), decoded.end(), std::back_inserter(facts));
      }
    }
  }
  sort_facts(facts);
  RuleFacts out;
  for (const CompiledRule* rule : rules) {
    out.push_back(std::make_shared<js::ReduceFactList>(facts_of_rule(facts, *rule)));
  }
  return out;
}

}  // namespace

std::vector<const CompiledRule*> reduce_rules(const Project& project) {
  std::vector<const CompiledRule*> rules;
  for (const CompiledRule& rule : project.rules) {
    if (rule.has_reduce) rules.push_back(&rule);
  }
  return rules;
}

std::vector<std::string> rule_id_texts(std::span<const CompiledRule* const> rules) {
  std::vector<std::string> ids;
  ids.reserve(rules.size());
  for (const CompiledRule* rule : rules) ids.push_back(rule->id.str());
  return ids;
}

std::optional<FileFactIndex> index_file_facts(const FileFacts& file,
                                              std::span<const std::string> rule_ids) {
  FileFactIndex out(rule_ids.size());
  const bool viewed = for_each_file_fact(file, [&](const cache::FactView& fact, size_t at) {
    for (size_t r = 0; r < rule_ids.size(); ++r) {
      if (fact.rule_id != rule_ids[r]) continue;
      FileRuleFacts& into = out[r];
      if (into.first && !not_after(into.last, fact.file, fact.sequence)) into.ordered = false;
      into.last = FactPlace{fact.file, fact.sequence};
      if (!into.first) into.first = into.last;
      into.at.push_back(static_cast<uint32_t>(at));
      into.kind.push_back(kind_index(into.kinds, fact.kind));
    }
  });
  if (!viewed) return std::nullopt;
  return out;
}

RuleFacts facts_of_rules(std::span<FileFacts> files, std::span<const CompiledRule* const> rules) {
  // Offsets and indexes are kept in 32 bits.
  constexpr size_t kMax = std::numeric_limits<uint32_t>::max();
  if (files.size() > kMax || std::any_of(files.begin(), files.end(), [](const FileFacts& file) {
        return file.stored.size() > kMax || file.decoded.size() > kMax;
      })) {
    return sorted_copies(files, rules);
  }
  const std::vector<std::string> rule_ids = rule_id_texts(rules);
  // Files computed anew in this run were indexed on the pass's threads; the others are now.
  std::vector<size_t> unindexed;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!files[i].index || files[i].index->size() != rules.size()) unindexed.push_back(i);
  }
  run_on_workers(unindexed.size(), [&](size_t k) {
    FileFacts& file = files[unindexed[k]];
    file.index = index_file_facts(file, rule_ids);
  });
  // Stored facts that only decoding reads (a path not in normal form) are sorted with the rest.
  if (std::any_of(files.begin(), files.end(),
                  [](const FileFacts& file) { return !file.index.has_value(); })) {
    return sorted_copies(files, rules);
  }

  RuleFacts out;
  for (size_t r = 0; r < rules.size(); ++r) {
    size_t count = 0;
    for (const FileFacts& file : files) count += (*file.index)[r].at.size();
    std::vector<FactRef> refs;
    refs.reserve(count);
    std::vector<std::string> kinds;
    std::vector<uint32_t> kind_of;
    const FactPlace* last = nullptr;
    for (size_t i = 0; i < files.size(); ++i) {
      FileRuleFacts& part = (*files[i].index)[r];
      if (!part.first) continue;
      // Out of order (a run's files are in sorted order, and so are a file's facts, so only a
      // damaged or foreign list gets here): all of them are sorted.
      if (!part.ordered ||
          (last != nullptr && !not_after(*last, part.first->file, part.first->sequence))) {
        return sorted_copies(files, rules);
      }
      last = &part.last;
      kind_of.clear();
      for (const std::string& kind : part.kinds) kind_of.push_back(kind_index(kinds, kind));
      for (size_t k = 0; k < part.at.size(); ++k) {
        refs.push_back(FactRef{static_cast<uint32_t>(i), part.at[k], kind_of[part.kind[k]]});
      }
      // `last` still points at its place: only the lists are let go.
      part.at = decltype(part.at)();
      part.kind = decltype(part.kind)();
    }
    out.push_back(std::make_shared<StoredRuleFacts>(files, std::move(refs), std::move(kinds)));
  }
  return out;
}

namespace {
cache::ReduceRecord to_record(js::ReduceReport report) {
  return cache::ReduceRecord{std::move(report.file), std::move(report.message), report.line,
                             report.column};
}

// The run's file list, as the keys of the phase and of each built-in handler's reports take it.
core::Digest files_digest(std::span<const core::ProjectPath> files) {
  cache::KeyHasher hasher;
  hasher.u64(files.size());
  for (const core::ProjectPath& file : files) hasher.text(file);
  return hasher.finish();
}

// What a reduce phase reads: the cache identity, the run's file list (`files_digest`), each
// reduce rule's place and id, and per file the digest of its stored facts, from which the facts
// of every rule (and so, sorted, what each handler is given) follow.
cache::CacheKey reduce_key(const Project& project, const core::Digest& files,
                           std::span<const CompiledRule* const> rules,
                           std::span<const core::Digest> fact_digests) {
  cache::KeyHasher hasher = project.cache_key;
  hasher.text("reduce facts");
  hasher.digest(files);
  hasher.u64(rules.size());
  for (const CompiledRule* rule : rules) {
    hasher.u64(rule->index);
    hasher.text(rule->id.str());
  }
  hasher.u64(fact_digests.size());
  for (const core::Digest& digest : fact_digests) hasher.digest(digest);
  return hasher.finish();
}

std::atomic<uint64_t> g_reused{0};

// What the reduce handler of `rule` reads when it is compiled in a built-in module, which makes
// its reports from its `ctx` alone (`js::reduce_is_builtin`): the cache identity (the config,
// and so the options that made the handler, included), the run's file list, the rule's place
// and id, and its facts in their order.
cache::CacheKey builtin_reduce_key(const Project& project, const core::Digest& files,
                                   const CompiledRule& rule, const js::ReduceFactSource& facts) {
  cache::KeyHasher hasher = project.cache_key;
  hasher.text("reduce rule");
  hasher.digest(files);
  hasher.u64(rule.index);
  hasher.text(rule.id.str());
  facts.for_each(std::nullopt, [&](std::string_view file, std::string_view json) {
    hasher.text(file);
    hasher.text(json);
  });
  return hasher.finish();
}

// A phase's reports, and what of them to store: the whole phase under its key, and the reports
// of each built-in handler under its own.
struct RanPhase {
  cache::ReducePhase phase;
  std::vector<std::pair<size_t, cache::CacheKey>> builtin_keys;  // rule position, key
};

// Where a phase that is stored looks up the reports of its built-in handlers: the reduce file as
// read, and the run's `files_digest`, which their keys take.
struct StoredReports {
  const cache::ReduceReadMemo& memo;
  const core::Digest& files;
};

// Every rule's `reduce` in rule order in one fresh sandbox; per rule its reports, or the error
// of the first failure. With `stored`, a handler compiled in a built-in module whose reports are
// stored under its key gives those instead of running.
Result<RanPhase, EngineError> run_reduce_rules(
    const Project& project, std::span<const CompiledRule* const> rules,
    std::span<const std::shared_ptr<const js::ReduceFactSource>> facts,
    std::span<const core::ProjectPath> files, const js::RunBudgetRef& budget,
    const StoredReports* stored) {
  auto sandbox = build_worker_sandbox(project, budget);
  if (!sandbox) return Unexpected(std::move(sandbox).error());
  const std::vector<std::string> all_files(files.begin(), files.end());
  RanPhase ran;
  for (size_t i = 0; i < rules.size(); ++i) {
    const CompiledRule& rule = *rules[i];
    if (stored != nullptr && js::reduce_is_builtin(*sandbox, static_cast<uint32_t>(rule.index))) {
      const cache::CacheKey key = builtin_reduce_key(project, stored->files, rule, *facts[i]);
      ran.builtin_keys.emplace_back(i, key);
      std::optional<cache::ReducePhase> found = cache::find_reduce_entry(stored->memo, key);
      if (found && found->size() == 1) {
        ran.phase.push_back(std::move(found->front()));
        g_reused.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
    }
    const js::Duration timeout = rule_timeout(project, rule);
    auto reports = call_reduce(*sandbox, rule, all_files, facts[i], timeout);
    if (!reports) {
      return Unexpected(rule_failed_error(rule.id, std::string(kReduceFile), reports.error()));
    }
    std::vector<cache::ReduceRecord>& records = ran.phase.emplace_back();
    records.reserve(reports->size());
    for (js::ReduceReport& report : *reports) records.push_back(to_record(std::move(report)));
  }
  return ran;
}

}  // namespace

uint64_t builtin_reports_reused() { return g_reused.load(std::memory_order_relaxed); }

Result<std::vector<core::Violation>, EngineError> run_reduce_phase(
    const Project& project, std::span<const core::ProjectPath> files, const ReduceInput& input,
    const js::RunBudgetRef& budget) {
  std::vector<core::Violation> out;
  if (!project.run_reduce) return out;
  const std::vector<const CompiledRule*> rules = reduce_rules(project);
  if (rules.empty()) return out;

  // A phase is stored only where every file's facts have a stored form.
  const bool stores = project.use_cache && input.fact_digests.has_value();
  cache::ReduceReadMemo own;
  cache::ReduceReadMemo& stored = input.reduce_memo != nullptr ? *input.reduce_memo : own;
  std::optional<core::Digest> listed;
  std::optional<cache::CacheKey> key;
  std::optional<cache::ReducePhase> phase;
  if (stores) {
    listed = files_digest(files);
    key = reduce_key(project, *listed, rules, *input.fact_digests);
    cache::load_reduce_file(project.root, stored);
    phase = cache::find_reduce_entry(stored, *key);
    if (phase && phase->size() != rules.size()) phase.reset();
  }
  if (!phase) {
    const RuleFacts rule_facts = input.facts(rules);
    std::optional<StoredReports> reports;
    if (listed) reports.emplace(StoredReports{stored, *listed});
    auto ran =
        run_reduce_rules(project, rules, rule_facts, files, budget, reports ? &*reports : nullptr);
    if (!ran) return Unexpected(std::move(ran).error());
    phase = std::move(ran->phase);
    if (key) {
      // Each built-in handler's reports under their own key as well, the whole phase first.
      const std::span<const std::vector<cache::ReduceRecord>> whole(*phase);
      std::vector<cache::ReduceEntry> fresh{{*key, whole}};
      for (const auto& [position, rule_key] : ran->builtin_keys) {
        fresh.push_back({rule_key, whole.subspan(position, 1)});
      }
      cache::write_reduce_entries(project.root, fresh, &stored);
    }
  }
  size_t records = 0;
  for (const std::vector<cache::ReduceRecord>& rule_records : *phase)
    records += rule_records.size();
  out.reserve(records);
  for (size_t i = 0; i < rules.size(); ++i) {
    for (cache::ReduceRecord& record : (*phase)[i]) {
      out.push_back(reduce_violation(std::move(record), *rules[i]));
    }
  }
  return out;
}

}  // namespace ostrivel::engine
