#pragma once
/// Query planning: how a load compiles the rules' queries (per language, as few merged queries
/// as the query cursor can number; rule after rule only to find the first error), the
/// `.ostrivel/queries` mark that spares a later load of the same ruleset the compiling, and
/// the strategy of the per-file pass (`query_pass.h`, private to the engine). Neither
/// tree-sitter's nor QuickJS's types appear here: the project that holds these reaches the
/// commands and servers.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cache/key.h"
#include "core/result.h"
#include "engine/engine_error.h"

namespace ostrivel::config {
struct ResolvedRule;
}  // namespace ostrivel::config

namespace ostrivel::languages {
class Language;
class CompiledQuery;
class LanguageRegistry;
struct MergedQuery;
}  // namespace ostrivel::languages

namespace ostrivel::engine {

struct CompiledRule;
struct Project;

/// How the queries of a file's rules run. Both give every rule the same matches in the same
/// order.
enum class QueryStrategy {
  /// One query pass per file for all its rules with a query for its language (the merged query
  /// of their queries, or a few where one cannot hold them all), each rule's own query only
  /// where they cannot be merged.
  Merged,
  /// Every rule's own query, one after another: what the profile times rule by rule.
  Own,
};

class QueryGroup;

/// A rule's query for one language. Either compiled when the rule was loaded, or only known to
/// compile (it was checked as part of a merged query, or an earlier load of the same ruleset
/// compiled it) and compiled on first use, once, by whichever thread needs it first.
class LanguageQuery {
 public:
  LanguageQuery(std::shared_ptr<const languages::Language> language,
                languages::CompiledQuery query);
  /// `text` must be known to compile for `language`.
  LanguageQuery(std::shared_ptr<const languages::Language> language, std::string text);
  LanguageQuery(LanguageQuery&&) noexcept;
  LanguageQuery& operator=(LanguageQuery&&) noexcept;
  ~LanguageQuery();

  /// The compiled query; nullptr when the text did not compile after all (then `error()`).
  const languages::CompiledQuery* query() const;
  /// Why `query()` gave nullptr.
  const languages::QueryError* error() const;
  /// Keeps `query`, compiled from this entry's text elsewhere, unless it was compiled already.
  void adopt(languages::CompiledQuery query);

  std::shared_ptr<const languages::Language> language;
  /// The merged query this rule's query runs in for `language` (none: it runs alone), and the
  /// rule's place among the group's rules.
  std::shared_ptr<const QueryGroup> group;
  size_t member = 0;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// The rules of a load that run as one merged query for one language: every rule with a query
/// for that language, in rule order, split into as many as one merged query holds
/// (`languages::merged_prefix`). One group serves every file of the language whatever its gates
/// leave of the rules: the matches of a rule that is not run on the file are dropped. Compiled
/// once, on first need (or by the load), by whichever thread needs it first; once made it never
/// changes or moves, so every worker may use it at once.
class QueryGroup {
 public:
  QueryGroup(std::shared_ptr<const languages::Language> language, std::vector<std::string> texts);
  ~QueryGroup();

  /// The number of rules in the group.
  size_t size() const { return texts_.size(); }
  /// The query texts, in rule order.
  std::span<const std::string_view> texts() const { return views_; }
  /// The merged query of the texts; nullptr when they cannot be merged.
  const languages::MergedQuery* merged() const;
  /// Keeps `merged`, compiled from `texts()` elsewhere, unless it was compiled already.
  void adopt(languages::MergedQuery merged) const;

  const std::shared_ptr<const languages::Language> language;

 private:
  struct State;
  std::vector<std::string> texts_;
  std::vector<std::string_view> views_;
  std::unique_ptr<State> state_;
};

/// Gives every query of `rules` its group (`LanguageQuery::group`): per language, the rules
/// with a query for it in order, split as one merged query can hold them. Rules with the same
/// list of queries get groups of the same texts on every load.
void group_queries(std::span<CompiledRule> rules);

/// For a process that loads one project again and again (a server): each query group of
/// `rules` whose language (by id and grammar) and texts are those of a group in `kept` (the
/// groups of the last load) is replaced by that group, with whatever it has compiled; `kept`
/// then holds the groups of `rules`. A group compiles from its language and texts alone, so the
/// one kept is the one this load would compile.
void share_query_groups(std::span<CompiledRule> rules,
                        std::vector<std::shared_ptr<const QueryGroup>>& kept);

/// The rules of a load ready to run, in the order given, their queries grouped
/// (`group_queries`), or the first error in that order. The quick way first: each group's
/// queries compiled as its merged query, which shows that each compiles on its own (a rule's own
/// query is then compiled only when a run needs it, unless the rule is alone in its group). When
/// anything fails there (an unknown language, a bad gate, a query that does not compile or
/// cannot be merged), the rules are compiled one after another, each query on its own, to find
/// the first error; the groups then compile their merged queries when a run first needs them.
///
/// With `queries_known_to_compile` (an earlier load of the same ruleset compiled them all) no
/// query is compiled here at all. On success every query compiled (or was known to).
Result<std::vector<CompiledRule>, EngineError> compile_rules(
    std::span<const config::ResolvedRule* const> rules, const languages::LanguageRegistry& registry,
    bool queries_known_to_compile);

/// Compiles, once each, the queries that the per-file pass first needs for files of the languages
/// of `paths` (by extension): each group's merged query, and the own query of a rule alone in its
/// group. A run does this on a thread of its own while it reads the cache file; a worker that
/// needs a query while it compiles waits for it, and what it gets is what it would have compiled.
void compile_queries_for(const Project& project, std::span<const std::string> paths);

/// The lowercase extension (without the dot) that every path `pattern` matches ends in, when its
/// text ends in one after its last wildcard ("src/**/*.ts", "**/*.d.ts", "index.ts"); none when
/// it cannot tell ("src/**", "*.{ts,tsx}").
std::optional<std::string> pattern_extension(std::string_view pattern);

/// `compile_queries_for` the languages that the project's include list can give
/// (`Project::included_extensions`), on a thread of its own from construction on, so that a run
/// over a few files finds them compiled; nothing when the list cannot tell. Joined when destroyed.
class QueriesCompiledAhead {
 public:
  explicit QueriesCompiledAhead(const Project& project);
  ~QueriesCompiledAhead();
  QueriesCompiledAhead(const QueriesCompiledAhead&) = delete;
  QueriesCompiledAhead& operator=(const QueriesCompiledAhead&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// The key under which `.ostrivel/queries` records that every query of the ruleset whose cache
/// identity is `identity` compiled with version `version` of the program.
cache::CacheKey queries_mark_key(const cache::KeyHasher& identity, std::string_view version);
/// Whether the project state under `root` records `key` (an earlier load compiled them all).
bool queries_marked(const std::filesystem::path& root, const cache::CacheKey& key);
/// After a run with the cache on: records the project's `queries_mark`, if any, unless it is
/// recorded already.
void record_queries_mark(const Project& project);

}  // namespace ostrivel::engine
