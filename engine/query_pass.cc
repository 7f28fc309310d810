#include "engine/query_pass.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "engine/check_file.h"
#include "js/interrupt.h"
#include "js/js_error.h"
#include "languages/compiled_query.h"
#include "languages/language.h"
#include "languages/merged_query.h"
#include "languages/query_run.h"

namespace ostrivel::engine {
namespace {

using Clock = std::chrono::steady_clock;

// How a run of matches ended, and the node count of the tree it ran over.
struct GatherEnd {
  languages::MatchEnd end;
  uint64_t nodes;
};

// The captures of `match`, each with its name.
MatchEntry match_entry(const languages::QueryMatch& match) {
  MatchEntry captures;
  captures.reserve(match.captures.size());
  for (const languages::QueryCapture& capture : match.captures) {
    captures.emplace_back(capture.name, capture.node);
  }
  return captures;
}

// The accepted matches of `query` on the host's tree, each handed to `add`, until the cursor is
// exhausted, meets a limit or `clock` says stop. A query runs under the run's budget alone: a
// rule's timeout bounds its handler calls, not its query, which runs to completion unless it
// blows up by structure (the cursor's match and work limits, the same on every machine) or the
// run ends. The cursor asks the clock once per hundred or so of its steps.
template <typename Add>
GatherEnd gather_matches(const languages::CompiledQuery& query, const js::FileHost& host,
                         js::BudgetClock& clock, Add add) {
  const languages::MatchStop stop{&js::BudgetClock::stop, &clock};
  languages::QueryMatches cursor(query, host.nodes->root(), host.nodes->source(), &stop);
  while (const languages::QueryMatch* match = cursor.next()) add(*match);
  return {cursor.end(), cursor.nodes()};
}

// Why a rule's own query ended early on the file at `path`, as the rule's failure: a structural
// limit of the cursor, with what to do about the query, or the run's budget.
EngineError stopped_query_error(const CompiledRule& rule, const js::FileHost& host, GatherEnd end,
                                const js::BudgetClock& clock) {
  std::string detail = languages::match_end_message(end.end, end.nodes);
  if (detail.empty()) {
    const js::RunBudget& budget = clock.budget();
    detail = js::JsError{js::JsError::RunTimeout{budget.limit,
                                                 js::Duration::from_nanos(js::elapsed_ns(budget))}}
                 .message();
  }
  return EngineError{EngineError::RuleFailed{rule.id.str(), *host.path, std::move(detail)}};
}

// One query pass for `runs[0]` and the later runs in its query group: the group's merged query,
// each match handed to the rule its pattern came from, so every rule gets its matches in the
// order its own query gives them; the matches of the group's rules that do not run on the file
// (their gates left them out) are dropped. Fills nothing when fewer than two of the runs are in
// the group, the queries cannot be merged or the cursor dropped a match, which a rule's own
// query might have kept. Either way those rules are not merged again on this file.
//
// The merged query runs under the run's budget and the cursor's limits; stopped early, it
// serves none of them, and each runs its own query, whose limits name the rule at fault.
void merged_pass(std::span<RuleQuery> runs, const js::FileHost& host,
                 const js::RunBudgetRef& budget) {
  const QueryGroup* group = runs.front().entry->group.get();
  if (group == nullptr) {
    runs.front().merge_tried = true;
    return;
  }
  // By place in the group.
  std::vector<RuleQuery*> targets(group->size(), nullptr);
  size_t count = 0;
  for (RuleQuery& run : runs) {
    if (run.entry == nullptr || run.entry->group.get() != group || run.merge_tried) continue;
    run.merge_tried = true;
    targets[run.entry->member] = &run;
    ++count;
  }
  if (count < 2) return;
  const languages::MergedQuery* merged = group->merged();
  if (merged == nullptr) return;
  js::BudgetClock clock(budget);
  std::vector<std::vector<MatchEntry>> found(targets.size());
  const GatherEnd end =
      gather_matches(merged->query, host, clock, [&](const languages::QueryMatch& match) {
        const size_t member = merged->rule_of(match.pattern_index);
        if (targets[member] != nullptr) found[member].push_back(match_entry(match));
      });
  if (end.end != languages::MatchEnd::Exhausted) return;
  for (size_t i = 0; i < targets.size(); ++i) {
    if (targets[i] == nullptr) continue;
    targets[i]->matches = std::move(found[i]);
    targets[i]->matched = true;
  }
}

}  // namespace

std::vector<RuleQuery> plan_file_queries(const Project& project,
                                         std::span<const CompiledRule* const> rules,
                                         std::string_view path) {
  const std::optional<std::string> extension = file_extension(path);
  std::optional<std::string_view> language_id;
  if (extension) {
    auto language = project.languages_by_extension.find(*extension);
    if (language != project.languages_by_extension.end()) language_id = language->second;
  }
  std::vector<RuleQuery> runs;
  runs.reserve(rules.size());
  for (const CompiledRule* rule : rules) {
    RuleQuery& run = runs.emplace_back();
    run.rule = rule;
    if (!language_id) continue;
    for (const LanguageQuery& entry : rule->queries) {
      if (entry.language->id() == *language_id) {
        run.entry = &entry;
        break;
      }
    }
  }
  return runs;
}

Result<std::vector<MatchEntry>, EngineError> rule_matches(const Project& project,
                                                          std::span<RuleQuery> runs,
                                                          const js::FileHost& host,
                                                          const js::RunBudgetRef& budget,
                                                          RuleProfile& row) {
  RuleQuery& run = runs.front();
  if (!run.matched && !run.merge_tried && project.query_strategy == QueryStrategy::Merged) {
    merged_pass(runs, host, budget);
  }
  if (run.matched) return std::move(run.matches);

  const Clock::time_point start = project.profile ? Clock::now() : Clock::time_point{};
  const languages::CompiledQuery* own = run.entry->query();
  if (own == nullptr) {
    // Only a query taken on trust from an earlier load can fail here: the same error as a
    // load would have given.
    const languages::QueryError* error = run.entry->error();
    return Unexpected(invalid_query_error(run.rule->id, error ? *error : languages::QueryError{}));
  }
  js::BudgetClock clock(budget);
  std::vector<MatchEntry> matches;
  const GatherEnd end = gather_matches(*own, host, clock, [&](const languages::QueryMatch& match) {
    matches.push_back(match_entry(match));
  });
  if (project.profile) row.query = to_profile_duration(Clock::now() - start);
  if (end.end != languages::MatchEnd::Exhausted) {
    return Unexpected(stopped_query_error(*run.rule, host, end, clock));
  }
  return matches;
}

}  // namespace ostrivel::engine
