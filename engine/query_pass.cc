#include "engine/query_pass.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "engine/check_file.h"
#include "languages/compiled_query.h"
#include "languages/language.h"
#include "languages/merged_query.h"
#include "languages/query_run.h"

namespace ostrivel::engine {
namespace {

using Clock = std::chrono::steady_clock;

// The accepted matches of `query` on the host's tree, each handed to `add` with the match's
// pattern. True when the cursor had to drop a match.
template <typename Add>
bool gather_matches(const languages::CompiledQuery& query, const js::FileHost& host, Add add) {
  languages::QueryMatches cursor(query, host.nodes->root(), host.nodes->source());
  while (const languages::QueryMatch* match = cursor.next()) {
    MatchEntry captures;
    captures.reserve(match->captures.size());
    for (const languages::QueryCapture& capture : match->captures) {
      captures.emplace_back(capture.name, capture.node);
    }
    add(match->pattern_index, std::move(captures));
  }
  return cursor.exceeded_match_limit();
}

// One query pass for `runs[0]` and the later runs that have a query, as many as one merged
// query holds: the merged query of their queries, each match handed to the rule its pattern
// came from, so every rule gets its matches in the order its own query gives them. False
// (nothing filled) when fewer than two fit, the queries cannot be merged or the cursor dropped
// a match, which a rule's own query might have kept. Either way those rules are not merged
// again on this file.
bool merged_pass(const Project& project, std::span<RuleQuery> runs, const js::FileHost& host) {
  std::vector<std::string_view> texts;
  std::vector<RuleQuery*> targets;
  for (RuleQuery& run : runs) {
    if (run.entry == nullptr) continue;
    texts.push_back(run.rule->query);
    targets.push_back(&run);
  }
  const size_t fit = std::max<size_t>(languages::merged_prefix(texts), 1);
  texts.resize(fit);
  targets.resize(fit);
  for (RuleQuery* target : targets) target->merge_tried = true;
  if (texts.size() < 2) return false;
  const languages::MergedQuery* merged =
      project.merged_queries->get(*targets.front()->entry->language, texts);
  if (merged == nullptr) return false;
  std::vector<std::vector<MatchEntry>> found(targets.size());
  const bool dropped =
      gather_matches(merged->query, host, [&](uint32_t pattern, MatchEntry captures) {
        found[merged->rule_of(pattern)].push_back(std::move(captures));
      });
  if (dropped) return false;
  for (size_t i = 0; i < targets.size(); ++i) {
    targets[i]->matches = std::move(found[i]);
    targets[i]->matched = true;
  }
  return true;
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
                                                          RuleProfile& row) {
  RuleQuery& run = runs.front();
  if (!run.matched && !run.merge_tried && project.query_strategy == QueryStrategy::Merged) {
    merged_pass(project, runs, host);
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
  std::vector<MatchEntry> matches;
  gather_matches(*own, host,
                 [&](uint32_t, MatchEntry captures) { matches.push_back(std::move(captures)); });
  if (project.profile) row.query = to_profile_duration(Clock::now() - start);
  return matches;
}

}  // namespace ostrivel::engine
