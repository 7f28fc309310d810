/*
 * Turns resolved rules into compiled ones and decides when their queries are compiled.
 * `compile_rules` first tries whole groups of queries merged into one, and starts over rule by
 * rule if that fails; either way the queries end up in groups by language. An entry or a group
 * compiles at most once, at load or at first use, and keeps the outcome behind a once flag, so
 * threads can ask for it together. On this rest the groups carried over to a later load, the
 * compiling ahead of need, and the mark that lets a later load skip it.
 */
#include "engine/query_plan.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "cache/mark_file.h"
#include "config/resolve.h"
#include "core/gates.h"
#include "core/text.h"
#include "engine/check_file.h"
#include "engine/parallel.h"
#include "engine/project.h"
#include "languages/compiled_query.h"
#include "languages/language.h"
#include "languages/merged_query.h"
#include "languages/registry.h"

namespace ostrivel::engine {
namespace {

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
    bool queries_known_to_compile) {
  std::vector<CompiledRule> compiled;
  compiled.reserve(rules.size());
  for (const config::ResolvedRule* rule : rules) {
    auto gates = core::compile_gates(rule->gates);
    if (!gates) return std::nullopt;
    CompiledRule& added = compiled.emplace_back(rule_fields(*rule));
    added.compiled_gates = std::move(gates).value();
    for (const std::string& language_id : rule->languages) {
      auto found = registry.by_id().find(language_id);
      if (found == registry.by_id().end()) return std::nullopt;
      added.queries.emplace_back(found->second, rule->query);
    }
  }
  // Runs after the last rule is in: a group gathers queries from many rules, and the loop below
  // needs every entry to have a group.
  group_queries(compiled);
  // Unknown languages and bad gates were still caught above. A query that fails after all shows up
  // later, when `rule_matches` finds its `query()` null.
  if (queries_known_to_compile) return compiled;
  // Each group's merged query, once: a group of one rule's text is that rule's own query.
  std::set<const QueryGroup*> done;
  for (CompiledRule& rule : compiled) {
    for (LanguageQuery& entry : rule.queries) {
      const QueryGroup& group = *entry.group;
      if (group.size() == 1) {
        if (entry.query() == nullptr) return std::nullopt;
        continue;
      }
      if (!done.insert(&group).second) continue;
      std::optional<languages::MergedQuery> merged =
          languages::merge_queries(*group.language, group.texts());
      // A failed merge need not mean a bad query. The whole attempt is dropped, and `compile_rule`
      // then judges each query alone, which may well succeed.
      if (!merged) return std::nullopt;
      group.adopt(std::move(*merged));
    }
  }
  return compiled;
}

}  // namespace

// Held by pointer because a once flag can be neither copied nor moved, while entries move with
// their rules. Before the first compile both `query` and `error` are empty; afterwards exactly one
// is set.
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

// Defaulted here, where `State` is complete. A moved-from entry has no state, so `query()`,
// `error()` and `adopt()` must not be called on it.
LanguageQuery::LanguageQuery(LanguageQuery&&) noexcept = default;
LanguageQuery& LanguageQuery::operator=(LanguageQuery&&) noexcept = default;
LanguageQuery::~LanguageQuery() = default;

// The first caller compiles while others wait. Failure is kept as well: a bad text is tried once
// and gives null from then on. The pointer refers into the state, so it survives a move of the
// entry.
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

// Does not compile: null can also mean that nobody has asked yet, so call `query()` first, as
// `rule_matches` does.
const languages::QueryError* LanguageQuery::error() const {
  return state_->error ? &*state_->error : nullptr;
}

void LanguageQuery::adopt(languages::CompiledQuery query) {
  std::call_once(state_->once, [&] { state_->query.emplace(std::move(query)); });
}

struct QueryGroup::State {
  std::once_flag once;
  std::optional<languages::MergedQuery> merged;
};

QueryGroup::QueryGroup(languages::LanguageRef language_ref, std::vector<std::string> texts)
    : language(std::move(language_ref)),
      texts_(std::move(texts)),
      state_(std::make_unique<State>()) {
  // The views point at the characters held by `texts_`, not by the emptied parameter, so `texts_`
  // must stay unchanged for the group's life.
  views_.assign(texts_.begin(), texts_.end());
}

QueryGroup::~QueryGroup() = default;

// Null means that the texts do not merge. This is remembered too, so `merged_pass` costs no second
// merge on the next file.
const languages::MergedQuery* QueryGroup::merged() const {
  std::call_once(state_->once,
                 [&] { state_->merged = languages::merge_queries(*language, views_); });
  return state_->merged ? &*state_->merged : nullptr;
}

void QueryGroup::adopt(languages::MergedQuery merged) const {
  std::call_once(state_->once, [&] { state_->merged.emplace(std::move(merged)); });
}

// Cuts each language's queries, in rule order, into runs sized by `merged_prefix`. If it takes 3
// of 5 texts and then the other 2, the groups have 3 and 2 members, numbered 0 to 2 and 0 to 1.
void group_queries(std::span<CompiledRule> rules) {
  // Per language, in rule order: each rule with a query for it, and its entries for the
  // language (a language listed twice has two, which run alike).
  struct Member {
    const CompiledRule* rule;
    std::vector<LanguageQuery*> entries;
  };
  std::map<std::string_view, std::vector<Member>> by_language;
  for (CompiledRule& rule : rules) {
    for (LanguageQuery& entry : rule.queries) {
      std::vector<Member>& members = by_language[entry.language->id()];
      if (members.empty() || members.back().rule != &rule) members.push_back({&rule, {}});
      members.back().entries.push_back(&entry);
    }
  }
  for (auto& [language_id, members] : by_language) {
    std::vector<std::string_view> texts;
    texts.reserve(members.size());
    for (const Member& member : members) texts.push_back(member.rule->query);
    // In rule order, as many as one merged query holds (a text too long for one is alone).
    for (size_t first = 0; first < texts.size();) {
      const std::span<const std::string_view> rest = std::span(texts).subspan(first);
      // At least 1, so that a prefix of 0 still moves `first` on and the loop ends.
      const size_t count = std::max<size_t>(languages::merged_prefix(rest), 1);
      auto group = std::make_shared<const QueryGroup>(
          members[first].entries.front()->language,
          std::vector<std::string>(rest.begin(), rest.begin() + count));
      for (size_t i = 0; i < count; ++i) {
        for (LanguageQuery* entry : members[first + i].entries) {
          entry->group = group;
          // The place in the group, not the rule's index: `merged_pass` uses it to hand each match
          // to its rule.
          entry->member = i;
        }
      }
      first += count;
    }
  }
}

// The quick attempt gives no reason for failing, so the rules are compiled again from the start,
// and the error returned is that of the first faulty rule in order.
Result<std::vector<CompiledRule>, EngineError> compile_rules(
    std::span<const config::ResolvedRule* const> rules, const languages::LanguageRegistry& registry,
    bool queries_known_to_compile) {
  if (auto quick = compile_rules_merged(rules, registry, queries_known_to_compile)) {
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
  group_queries(compiled);
  return compiled;
}

// Lets a new load reuse queries merged for an earlier one. With groups A and B kept and a load
// that has A again and a new C, the entries of A move to the kept one, C stays as it is, and
// `kept` ends as A and C; B is let go.
void share_query_groups(std::span<CompiledRule> rules,
                        std::vector<std::shared_ptr<const QueryGroup>>& kept) {
  // Texts are compared in order: an entry keeps its `member` when its group is swapped, so each
  // place must hold the same query.
  auto same = [](const QueryGroup& a, const QueryGroup& b) {
    return a.language->id() == b.language->id() && a.language->grammar() == b.language->grammar() &&
           std::ranges::equal(a.texts(), b.texts());
  };
  // This load's groups by what replaces them, in the order first met (held, so that no address
  // of one is taken by another while the entries move over).
  std::vector<std::pair<std::shared_ptr<const QueryGroup>, std::shared_ptr<const QueryGroup>>>
      replaced;
  for (CompiledRule& rule : rules) {
    for (LanguageQuery& entry : rule.queries) {
      if (entry.group == nullptr) continue;
      auto found = std::find_if(replaced.begin(), replaced.end(),
                                [&](const auto& pair) { return pair.first == entry.group; });
      if (found == replaced.end()) {
        // A kept group stands for one group of this load only: two groups of the same texts
        // (a long query repeated past what one merged query holds) stay two.
        std::shared_ptr<const QueryGroup> with = entry.group;
        for (const std::shared_ptr<const QueryGroup>& old : kept) {
          const bool taken = std::any_of(replaced.begin(), replaced.end(),
                                         [&](const auto& pair) { return pair.second == old; });
          if (!taken && same(*old, *entry.group)) {
            with = old;
            break;
          }
        }
        found = replaced.insert(replaced.end(), {entry.group, std::move(with)});
      }
      entry.group = found->second;
    }
  }
  kept.clear();
  for (auto& [group, with] : replaced) kept.push_back(std::move(with));
}

namespace {

// The results are left in the entries and groups; a failure is not reported here but met again by
// `rule_matches`.
void compile_queries_of(const Project& project, const std::set<std::string_view>& language_ids) {
  for (const CompiledRule& rule : project.rules) {
    for (const LanguageQuery& entry : rule.queries) {
      if (!language_ids.contains(entry.language->id())) continue;
      if (entry.group != nullptr && entry.group->size() > 1) {
        (void)entry.group->merged();
      } else {
        (void)entry.query();
      }
    }
  }
}

// The views point into `project.languages_by_extension`, so the project must outlive the set.
// Unknown extensions are passed over.
std::set<std::string_view> languages_of_extensions(const Project& project,
                                                   std::span<const std::string> extensions) {
  std::set<std::string_view> language_ids;
  for (const std::string& extension : extensions) {
    const auto language = project.languages_by_extension.find(extension);
    if (language != project.languages_by_extension.end()) language_ids.insert(language->second);
  }
  return language_ids;
}

}  // namespace

void compile_queries_for(const Project& project, std::span<const std::string> paths) {
  std::vector<std::string> extensions;
  for (const std::string& path : paths) {
    if (std::optional<std::string> extension = file_extension(path)) {
      extensions.push_back(std::move(*extension));
    }
  }
  compile_queries_of(project, languages_of_extensions(project, extensions));
}

std::optional<std::string> pattern_extension(std::string_view pattern) {
  // The literal tail: what follows the last character with a meaning of its own.
  const size_t special = pattern.find_last_of("*?[]{}\\");
  const std::string_view tail =
      special == std::string_view::npos ? pattern : pattern.substr(special + 1);
  const size_t dot = tail.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == tail.size()) return std::nullopt;
  const std::string_view extension = tail.substr(dot + 1);
  // A dot in a folder name starts no extension: `v1.2/main` would otherwise give `2/main`.
  if (extension.find('/') != std::string_view::npos) return std::nullopt;
  return core::ascii_lowercase(extension);
}

struct QueriesCompiledAhead::State {
  BackgroundTask compile;
};

QueriesCompiledAhead::QueriesCompiledAhead(const Project& project)
    : state_(std::make_unique<State>()) {
  if (!project.included_extensions || project.query_strategy != QueryStrategy::Merged) return;
  // The task keeps a reference, so the project must stay in place and unmoved while it runs.
  state_->compile.start([&project] {
    compile_queries_of(project, languages_of_extensions(project, *project.included_extensions));
  });
}

QueriesCompiledAhead::~QueriesCompiledAhead() = default;

cache::CacheKey queries_mark_key(const cache::KeyHasher& identity, std::string_view version) {
  // A copy, so the project's own hasher is left as it was. The fixed text sets this key apart from
  // others built on the same identity.
  cache::KeyHasher hasher = identity;
  hasher.text("queries compile");
  hasher.text(version);
  return hasher.finish();
}

bool queries_marked(const std::filesystem::path& root, const cache::CacheKey& key) {
  return cache::has_mark(root, cache::kQueriesMarkName, key);
}

void record_queries_mark(const Project& project) {
  // Asks again, since another run may have written the same mark after this load looked.
  // `load_project` sets `queries_mark` only with the cache on and no mark found.
  if (project.use_cache && project.queries_mark &&
      !queries_marked(project.root, *project.queries_mark)) {
    cache::add_mark(project.root, cache::kQueriesMarkName, *project.queries_mark);
  }
}

}  // namespace ostrivel::engine
