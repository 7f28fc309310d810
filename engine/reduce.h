#pragma once
/// The reduce phase: after the per-file pass, each cross-file rule's `reduce` handler runs once
/// over the facts its `check` handlers emitted in all files, in one sandbox on the calling
/// thread, and reports violations at the positions those facts carry. A phase
/// that reads exactly what a stored one read takes its reports from `.ostrivel/reduce`.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cache/reduce_file.h"
#include "core/digest.h"
#include "core/fact.h"
#include "core/position.h"
#include "core/result.h"
#include "core/violation.h"
#include "engine/engine_error.h"
#include "engine/project.h"
#include "js/interrupt.h"
#include "js/reduce_ctx.h"

namespace ostrivel::engine {

/// Sorts facts stably by rule namespace, rule name, file (bytewise) and sequence.
void sort_facts(std::vector<core::StoredFact>& facts);

/// The facts of `rule` among the sorted `facts`, in their order.
std::vector<js::ReduceFact> facts_of_rule(std::span<const core::StoredFact> facts,
                                          const CompiledRule& rule);

/// Where a fact stands in its rule's sorted order; its file is a view of the stored or decoded
/// facts.
struct FactPlace {
  std::string_view file;
  uint32_t sequence = 0;
};

/// One file's facts of one rule: the offsets of their records in its stored facts section (or
/// their indexes among its decoded facts), the places of their kinds in `kinds`, the places of
/// the first and the last, and whether the ones between follow each other in sorted order.
struct FileRuleFacts {
  std::vector<uint32_t> at;
  std::vector<uint32_t> kind;
  std::vector<std::string> kinds;
  std::optional<FactPlace> first;
  FactPlace last;
  bool ordered = true;
};

/// Per reduce rule, in rule order, its facts in one file.
using FileFactIndex = std::vector<FileRuleFacts>;

/// One file's facts as the per-file pass leaves them: its facts section as the cache file stores
/// it (`cache::facts_section`, checked or encoded in this run), or, when they have no stored
/// form, decoded; and their index, when the pass made it.
struct FileFacts {
  std::vector<core::StoredFact> decoded;
  std::span<const uint8_t> stored;
  std::optional<FileFactIndex> index;
};

/// The rules whose `reduce` runs, in rule order.
std::vector<const CompiledRule*> reduce_rules(const Project& project);

/// The ids of `rules` as text, in their order.
std::vector<std::string> rule_id_texts(std::span<const CompiledRule* const> rules);

/// The index of a file's facts for the rules whose ids are `rule_ids`; nothing when its stored
/// facts can only be decoded (a path not in normal form).
std::optional<FileFactIndex> index_file_facts(const FileFacts& file,
                                              std::span<const std::string> rule_ids);

/// Per rule of a list of reduce rules, its facts as `ctx.facts` reads them.
using RuleFacts = std::vector<std::shared_ptr<const js::ReduceFactSource>>;

/// The facts of each of `rules` among the facts of `files` (in the run's order), in the order
/// that `facts_of_rule` gives from the sorted facts of all files. Where the files' facts are in
/// sorted order already (a run's are) the sources read them where they are, which must outlive
/// them, each time a selection asks for them; else all facts are decoded, sorted and copied.
/// An index in `files` must be one for `rules`; files without one are indexed first, on the
/// pass's threads.
RuleFacts facts_of_rules(std::span<FileFacts> files, std::span<const CompiledRule* const> rules);

/// What the reduce phase reads of the per-file pass.
struct ReduceInput {
  /// Per file of the run, in the run's order, the BLAKE3 digest of its facts section as the
  /// cache file stores it (`cache::facts_section`); nothing when a file's facts have no stored
  /// form, and then no phase is taken from or kept in `.ostrivel/reduce`.
  std::optional<std::vector<core::Digest>> fact_digests;
  /// The facts of each reduce rule of the phase (`facts_of_rules`), good until the phase ends;
  /// called at most once, and only when the phase runs.
  std::function<RuleFacts(std::span<const CompiledRule* const> rules)> facts;
  /// What a process that runs check after check keeps of `.ostrivel/reduce`, or nothing.
  cache::ReduceReadMemo* reduce_memo = nullptr;
};

/// The phase: an empty list at once (and no sandbox) when `run_reduce` is off or no rule has a
/// reduce step; else the violations of every reduce rule in rule order, or the `RuleFailed`
/// error of the first failing handler (file "<reduce>"), or the sandbox build's error. With
/// `use_cache` and fact digests, a stored phase with the same cache identity, file list and
/// digests is taken instead of running (the facts are then never made), and a successful phase
/// is stored. So, when the phase runs, are the reports of each handler compiled in a built-in
/// module (`js::reduce_is_builtin`) under a key of their own (the cache identity, the file list,
/// the rule's place and id and its facts): such a handler whose key is stored gives those
/// reports instead of running.
Result<std::vector<core::Violation>, EngineError> run_reduce_phase(
    const Project& project, std::span<const core::ProjectPath> files, const ReduceInput& input,
    const js::RunBudgetRef& budget);

/// The number of times this process took a built-in reduce handler's stored reports instead of
/// running it (for tests and benchmarks).
uint64_t builtin_reports_reused();

}  // namespace ostrivel::engine
