#pragma once
// Private to its folder.
/// The per-file query pass: each rule's query for the file's language, and each rule's matches
/// under the project's `QueryStrategy`.

#include <tree_sitter/api.h>

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "engine/engine_error.h"
#include "engine/outcome.h"
#include "engine/project.h"
#include "js/file_host.h"
#include "js/interrupt.h"

namespace ostrivel::engine {

/// One accepted match: each capture's name and its node, a node of the file's one tree.
using MatchEntry = std::vector<std::pair<std::string_view, TSNode>>;

/// One rule's part of a file's queries: its query for the file's language (none when it has
/// none) and, once a merged pass over the file served it, its matches.
struct RuleQuery {
  const CompiledRule* rule = nullptr;
  const LanguageQuery* entry = nullptr;
  std::vector<MatchEntry> matches;
  bool matched = false;
  /// Set once the rule was part of a merged pass over the file, whether that served or not:
  /// a rule is never tried in a second one, so a file whose queries do not merge costs each
  /// rule one attempt, not one per rule before it.
  bool merge_tried = false;
};

/// The queries of `rules` (a file's rules, in order) for the file at `path`: each rule's query
/// for the file's language, by the file's extension.
std::vector<RuleQuery> plan_file_queries(const Project& project,
                                         std::span<const CompiledRule* const> rules,
                                         std::string_view path);

/// The matches of `runs[0]` on the file whose tree `host` holds, under the project's strategy.
/// `Merged`: the first rule to ask, unless it was in a merged pass already, runs the merged
/// query of its query group (`QueryGroup`), which fills the matches of the later rules of
/// `runs` in the group too (the group's other rules' matches are dropped); where that cannot be
/// done (fewer than two of them, the queries do not merge, or the cursor dropped a match that a
/// rule's own query might keep) each of them runs its own.
/// `Own`: the rule's own query, timed into `row.query` when profiling. `runs[0]` must have a
/// query. A query runs under `budget` and the cursor's match and work limits, never under its
/// rule's per-call timeout: its own query stopped by the budget or past a limit fails the rule
/// on the file (`RuleFailed`), never giving fewer matches.
Result<std::vector<MatchEntry>, EngineError> rule_matches(const Project& project,
                                                          std::span<RuleQuery> runs,
                                                          const js::FileHost& host,
                                                          const js::RunBudgetRef& budget,
                                                          RuleProfile& row);

}  // namespace ostrivel::engine
