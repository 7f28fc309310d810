#pragma once
/// Query planning: how a load compiles the rules' queries (per language, as few merged queries
/// as the query cursor can number; rule after rule only to find the first error), the
/// `.ostrivel/queries` mark that spares a later load of the same ruleset the compiling, and
/// the strategy of the per-file pass (`query_pass.h`, private to the engine). Neither
/// tree-sitter's nor QuickJS's types appear here: the project that holds these reaches the
/// commands and servers.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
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

  std::shared_ptr<const languages::Language> language;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// The merged queries of a run, one per language and distinct list of query texts (content
/// gates make the set of rules differ from file to file), each compiled on first need. Safe to
/// use from every worker at once; a merged query, once made, never changes or moves.
class MergedQueryCache {
 public:
  MergedQueryCache();
  ~MergedQueryCache();

  /// The merged query of `texts` for `language`, or nullptr when they cannot be merged.
  const languages::MergedQuery* get(const languages::Language& language,
                                    std::span<const std::string_view> texts);
  /// Keeps `merged` as the merged query of `texts` for `language`, unless one is kept already.
  void add(const languages::Language& language, std::span<const std::string_view> texts,
           languages::MergedQuery merged);

 private:
  struct Slot;
  Slot& slot(const languages::Language& language, std::span<const std::string_view> texts);

  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Slot>> slots_;
};

/// A new, empty cache of merged queries.
std::shared_ptr<MergedQueryCache> new_merged_query_cache();

/// The rules of a load ready to run, in the order given, or the first error in that order.
/// The quick way first: per language, the queries of its rules compiled as merged queries
/// (each as many rules, in order, as one can hold), which shows that each compiles on its own
/// (each rule's own query is then compiled only when a run needs it) and serves the files they
/// apply to; those merged queries go into `merged_queries`. When anything fails there (an
/// unknown language, a bad gate, a query that does not compile or cannot be merged), the rules
/// are compiled one after another, each query on its own, to find the first error.
///
/// With `queries_known_to_compile` (an earlier load of the same ruleset compiled them all) no
/// query is compiled here at all. On success every query compiled (or was known to).
Result<std::vector<CompiledRule>, EngineError> compile_rules(
    std::span<const config::ResolvedRule* const> rules, const languages::LanguageRegistry& registry,
    MergedQueryCache& merged_queries, bool queries_known_to_compile);

/// The key under which `.ostrivel/queries` records that every query of the ruleset whose cache
/// identity is `identity` compiled with version `version` of the program.
cache::CacheKey queries_mark_key(const cache::KeyHasher& identity, std::string_view version);
/// Whether the project state under `root` records `key` (an earlier load compiled them all).
bool queries_marked(const std::filesystem::path& root, const cache::CacheKey& key);
/// After a run with the cache on: records the project's `queries_mark`, if any, unless it is
/// recorded already.
void record_queries_mark(const Project& project);

}  // namespace ostrivel::engine
