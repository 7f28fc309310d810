#include "engine/query_plan.h"

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "cache/mark_file.h"
#include "core/gates.h"
#include "engine/check_file.h"
#include "engine/compiled_rule.h"
#include "engine/project.h"
#include "languages/compiled_query.h"
#include "languages/query_run.h"

namespace ostrivel::engine {
namespace {

using Clock = std::chrono::steady_clock;

// The set's identity: the language and every query text, length-prefixed.
std::string cache_key(const languages::Language& language,
                      std::span<const std::string_view> texts) {
  std::string key(language.id());
  for (std::string_view text : texts) {
    key += '\n';
    key += std::to_string(text.size());
    key += ':';
    key += text;
  }
  return key;
}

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

// The file's one query pass for all of `runs` that have a query: the merged query of their
// queries, each match handed to the rule its pattern came from, so every rule gets its matches
// in the order its own query gives them. False (nothing filled) when the queries cannot be
// merged or the cursor dropped a match, which a rule's own query might have kept.
bool merged_pass(const Project& project, std::span<RuleQuery> runs, const js::FileHost& host) {
  std::vector<std::string_view> texts;
  std::vector<RuleQuery*> targets;
  for (RuleQuery& run : runs) {
    if (run.entry == nullptr) continue;
    texts.push_back(run.rule->query);
    targets.push_back(&run);
  }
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

LanguageQuery::LanguageQuery(languages::LanguageRef language_ref, languages::CompiledQuery query)
    : language(std::move(language_ref)), state_(std::make_unique<State>()) {
  state_->query.emplace(std::move(query));
  std::call_once(state_->once, [] {});
}

LanguageQuery::LanguageQuery(languages::LanguageRef language_ref, std::string text)
    : language(std::move(language_ref)), state_(std::make_unique<State>()) {
  state_->text = std::move(text);
}

const languages::CompiledQuery* LanguageQuery::query() const {
  std::call_once(state_->once, [&] {
    auto compiled = languages::compile_query(*language, state_->text);
    if (compiled) {
      state_->query.emplace(std::move(compiled).value());
    } else {
      state_->error.emplace(std::move(compiled).error());
    }
  });
  return state_->query ? &*state_->query : nullptr;
}

const languages::QueryError* LanguageQuery::error() const {
  return state_->error ? &*state_->error : nullptr;
}

MergedQueryCache::Slot& MergedQueryCache::slot(const languages::Language& language,
                                               std::span<const std::string_view> texts) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::unique_ptr<Slot>& entry = slots_[cache_key(language, texts)];
  if (!entry) entry = std::make_unique<Slot>();
  return *entry;
}

const languages::MergedQuery* MergedQueryCache::get(const languages::Language& language,
                                                    std::span<const std::string_view> texts) {
  Slot& found = slot(language, texts);
  std::call_once(found.once, [&] { found.merged = languages::merge_queries(language, texts); });
  return found.merged ? &*found.merged : nullptr;
}

void MergedQueryCache::add(const languages::Language& language,
                           std::span<const std::string_view> texts, languages::MergedQuery merged) {
  Slot& found = slot(language, texts);
  std::call_once(found.once, [&] { found.merged.emplace(std::move(merged)); });
}

std::shared_ptr<MergedQueryCache> new_merged_query_cache() {
  return std::make_shared<MergedQueryCache>();
}

std::optional<std::vector<CompiledRule>> compile_rules_merged(
    std::span<const config::ResolvedRule* const> rules, const languages::LanguageRegistry& registry,
    MergedQueryCache& merged_queries, bool queries_known_to_compile) {
  std::map<std::string, std::vector<size_t>> by_language;
  std::vector<CompiledRule> compiled;
  compiled.reserve(rules.size());
  for (size_t i = 0; i < rules.size(); ++i) {
    const config::ResolvedRule& rule = *rules[i];
    for (const std::string& language_id : rule.languages) {
      if (!registry.by_id().contains(language_id)) return std::nullopt;
      std::vector<size_t>& members = by_language[language_id];
      if (members.empty() || members.back() != i) members.push_back(i);
    }
    auto gates = core::compile_gates(rule.gates);
    if (!gates) return std::nullopt;
    compiled.push_back(rule_fields(rule));
    compiled.back().compiled_gates = std::move(gates).value();
  }
  std::map<std::string, std::optional<languages::CompiledQuery>> sole;
  for (const auto& [language_id, members] : by_language) {
    if (queries_known_to_compile) break;
    const languages::LanguageRef& language = registry.by_id().at(language_id);
    std::vector<std::string_view> texts;
    for (size_t i : members) texts.push_back(rules[i]->query);
    std::optional<languages::MergedQuery> merged = languages::merge_queries(*language, texts);
    if (!merged) return std::nullopt;
    if (members.size() == 1) {
      // The merged query of one text is that text's own query.
      sole[language_id].emplace(std::move(merged->query));
    } else {
      merged_queries.add(*language, texts, std::move(*merged));
    }
  }
  for (size_t i = 0; i < rules.size(); ++i) {
    for (const std::string& language_id : rules[i]->languages) {
      const languages::LanguageRef& language = registry.by_id().at(language_id);
      auto own = sole.find(language_id);
      if (own != sole.end() && own->second && by_language[language_id].front() == i) {
        compiled[i].queries.emplace_back(language, std::move(*own->second));
        own->second.reset();
      } else {
        compiled[i].queries.emplace_back(language, rules[i]->query);
      }
    }
  }
  return compiled;
}

cache::CacheKey queries_mark_key(const cache::KeyHasher& identity, std::string_view version) {
  cache::KeyHasher hasher = identity;
  hasher.text("queries compile");
  hasher.text(version);
  return hasher.finish();
}

bool queries_marked(const std::filesystem::path& root, const cache::CacheKey& key) {
  return cache::has_mark(root, cache::kQueriesMarkName, key);
}

void record_queries_mark(const Project& project) {
  if (project.use_cache && project.queries_mark &&
      !queries_marked(project.root, *project.queries_mark)) {
    cache::add_mark(project.root, cache::kQueriesMarkName, *project.queries_mark);
  }
}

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
    RuleQuery& run = runs.emplace_back(RuleQuery{rule, nullptr, {}, false});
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
  if (!run.matched && project.query_strategy == QueryStrategy::Merged) {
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
