#include "engine/query_plan.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cache/mark_file.h"
#include "config/resolve.h"
#include "core/gates.h"
#include "engine/project.h"
#include "languages/compiled_query.h"
#include "languages/language.h"
#include "languages/merged_query.h"
#include "languages/registry.h"

namespace ostrivel::engine {
namespace {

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

// Everything of a compiled rule but its queries and compiled gates.
CompiledRule rule_fields(const config::ResolvedRule& rule) {
  CompiledRule compiled;
  compiled.id = rule.id;
  compiled.languages = rule.languages;
  compiled.card = rule.card;
  compiled.query = rule.query;
  compiled.gates = rule.gates;
  if (rule.timeout) compiled.timeout = js::Duration::from_millis(rule.timeout->count());
  compiled.index = static_cast<size_t>(rule.index);
  compiled.has_reduce = rule.has_reduce;
  compiled.severity = rule.severity;
  return compiled;
}

// One rule with each of its queries compiled on its own: the slow way, which names the first
// error.
Result<CompiledRule, EngineError> compile_rule(const config::ResolvedRule& rule,
                                               const languages::LanguageRegistry& registry,
                                               const std::string& known_languages) {
  CompiledRule compiled = rule_fields(rule);
  compiled.queries.reserve(rule.languages.size());
  for (const std::string& language_id : rule.languages) {
    auto found = registry.by_id().find(language_id);
    if (found == registry.by_id().end()) {
      return Unexpected(
          EngineError{EngineError::UnknownLanguage{rule.id.str(), language_id, known_languages}});
    }
    auto query = languages::compile_query(*found->second, rule.query);
    if (!query) return Unexpected(invalid_query_error(rule.id, query.error()));
    compiled.queries.emplace_back(found->second, std::move(query).value());
  }
  auto gates = core::compile_gates(rule.gates);
  if (!gates) return Unexpected(gate_pattern_error(rule.id, gates.error()));
  compiled.compiled_gates = std::move(gates).value();
  return compiled;
}

// The quick way: nothing when anything fails, and the slow way names the error.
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
  // A merged query of one rule's text is that rule's own query: kept, by rule and language.
  std::map<std::pair<size_t, std::string>, languages::CompiledQuery> own_queries;
  for (const auto& [language_id, members] : by_language) {
    if (queries_known_to_compile) break;
    const languages::LanguageRef& language = registry.by_id().at(language_id);
    std::vector<std::string_view> texts;
    for (size_t i : members) texts.push_back(rules[i]->query);
    // In the runs' own way: from the first rule on, as many as one merged query holds.
    for (size_t first = 0; first < texts.size();) {
      const std::span<const std::string_view> rest = std::span(texts).subspan(first);
      const size_t count = languages::merged_prefix(rest);
      if (count == 0) return std::nullopt;
      const std::span<const std::string_view> part = rest.first(count);
      std::optional<languages::MergedQuery> merged = languages::merge_queries(*language, part);
      if (!merged) return std::nullopt;
      if (count == 1) {
        own_queries.emplace(std::pair(members[first], language_id), std::move(merged->query));
      } else {
        merged_queries.add(*language, part, std::move(*merged));
      }
      first += count;
    }
  }
  for (size_t i = 0; i < rules.size(); ++i) {
    for (const std::string& language_id : rules[i]->languages) {
      const languages::LanguageRef& language = registry.by_id().at(language_id);
      auto own = own_queries.find(std::pair(i, language_id));
      if (own != own_queries.end()) {
        compiled[i].queries.emplace_back(language, std::move(own->second));
        own_queries.erase(own);
      } else {
        compiled[i].queries.emplace_back(language, rules[i]->query);
      }
    }
  }
  return compiled;
}

}  // namespace

struct LanguageQuery::State {
  std::once_flag once;
  std::string text;
  std::optional<languages::CompiledQuery> query;
  std::optional<languages::QueryError> error;
};

LanguageQuery::LanguageQuery(languages::LanguageRef language_ref, languages::CompiledQuery query)
    : language(std::move(language_ref)), state_(std::make_unique<State>()) {
  state_->query.emplace(std::move(query));
  // Spends the flag, so that `query()` returns this query and never compiles (no text is kept).
  std::call_once(state_->once, [] {});
}

LanguageQuery::LanguageQuery(languages::LanguageRef language_ref, std::string text)
    : language(std::move(language_ref)), state_(std::make_unique<State>()) {
  state_->text = std::move(text);
}

LanguageQuery::LanguageQuery(LanguageQuery&&) noexcept = default;
LanguageQuery& LanguageQuery::operator=(LanguageQuery&&) noexcept = default;
LanguageQuery::~LanguageQuery() = default;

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

struct MergedQueryCache::Slot {
  std::once_flag once;
  std::optional<languages::MergedQuery> merged;
};

MergedQueryCache::MergedQueryCache() = default;
MergedQueryCache::~MergedQueryCache() = default;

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

Result<std::vector<CompiledRule>, EngineError> compile_rules(
    std::span<const config::ResolvedRule* const> rules, const languages::LanguageRegistry& registry,
    MergedQueryCache& merged_queries, bool queries_known_to_compile) {
  if (auto quick =
          compile_rules_merged(rules, registry, merged_queries, queries_known_to_compile)) {
    return std::move(*quick);
  }
  std::string known_languages;
  for (const auto& [id, language] : registry.by_id()) {
    if (!known_languages.empty()) known_languages += ", ";
    known_languages += id;
  }
  std::vector<CompiledRule> compiled;
  compiled.reserve(rules.size());
  for (const config::ResolvedRule* rule : rules) {
    auto one = compile_rule(*rule, registry, known_languages);
    if (!one) return Unexpected(std::move(one).error());
    compiled.push_back(std::move(one).value());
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

}  // namespace ostrivel::engine
