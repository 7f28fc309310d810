#pragma once
// Private to its folder.
/// The reduce phase: after the per-file pass, each cross-file rule's `reduce` handler runs once
/// over the facts its `check` handlers emitted in all files, in one sandbox on the calling
/// thread, and reports violations at the positions those facts carry. A phase
/// that reads exactly what a stored one read takes its reports from `.ostrivel/reduce`.

#include <span>
#include <string>
#include <vector>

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

/// The fact object handed to `reduce`: the stored JSON object with the emitting file's path
/// added as its last member `file`.
std::string fact_text(const core::StoredFact& fact);

/// The (kind, fact text) pairs of `rule`'s facts among the sorted `facts`, in their order.
std::vector<js::ReduceFact> facts_of_rule(std::span<const core::StoredFact> facts,
                                          const CompiledRule& rule);

/// The phase: an empty list at once (and no sandbox) when `run_reduce` is off or no rule has a
/// reduce step; else the violations of every reduce rule in rule order, or the `RuleFailed`
/// error of the first failing handler (file "<reduce>"), or the sandbox build's error. With
/// `use_cache` a stored phase with the same cache identity, file list and facts is taken instead of
/// running, and a successful phase is stored.
Result<std::vector<core::Violation>, EngineError> run_reduce_phase(
    const Project& project, std::span<const core::ProjectPath> files,
    std::span<const core::StoredFact> facts, const js::RunBudgetRef& budget);

}  // namespace ostrivel::engine
