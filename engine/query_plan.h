#pragma once
/// Query planning: how a load compiles the rules' queries (per language, all of them as one
/// merged query; rule after rule only to find the first error), the `.ostrivel/queries` mark
/// that spares a later load of the same ruleset the compiling, and how the queries of a file's
/// rules run over it (one query pass for all of them, or each rule's own query).

#include <tree_sitter/api.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cache/entry.h"
#include "cache/key.h"
#include "config/resolve.h"
#include "core/result.h"
#include "engine/engine_error.h"
#include "engine/outcome.h"
#include "js/file_host.h"
#include "languages/compiled_query.h"
#include "languages/language.h"
#include "languages/merged_query.h"
#include "languages/registry.h"

namespace ostrivel::engine {

struct CompiledRule;
struct Project;

/// How the queries of a file's rules run. Both give every rule the same matches in the same
/// order.
enum class QueryStrategy {
  /// One query pass per file for all its rules with a query for its language (the merged query
  /// of their queries), each rule's own query only where they cannot be merged.
  Merged,
  /// Every rule's own query, one after another: what the profile times rule by rule.
  Own,
};

/// A rule's query for one language. Either compiled when the rule was loaded, or only known to
/// compile (it was checked as part of a merged query, or an earlier load of the same ruleset
/// compiled it) and compiled on first use, once, by whichever thread needs it first.
class LanguageQuery {
 public:
  LanguageQuery(languages::LanguageRef language, languages::CompiledQuery query);
  /// `text` must be known to compile for `language`.
  LanguageQuery(languages::LanguageRef language, std::string text);

  /// The compiled query; nullptr when the text did not compile after all (then `error()`).
  const languages::CompiledQuery* query() const;
  /// Why `query()` gave nullptr.
  const languages::QueryError* error() const;

  languages::LanguageRef language;

 private:
  struct State {
    std::once_flag once;
    std::string text;
    std::optional<languages::CompiledQuery> query;
    std::optional<languages::QueryError> error;
  };
  std::unique_ptr<State> state_;
};

/// The merged queries of a run, one per language and distinct list of query texts (content
/// gates make the set of rules differ from file to file), each compiled on first need. Safe to
/// use from every worker at once; a merged query, once made, never changes or moves.
class MergedQueryCache {
 public:
  /// The merged query of `texts` for `language`, or nullptr when they cannot be merged.
  const languages::MergedQuery* get(const languages::Language& language,
                                    std::span<const std::string_view> texts);
  /// Keeps `merged` as the merged query of `texts` for `language`, unless one is kept already.
  void add(const languages::Language& language, std::span<const std::string_view> texts,
           languages::MergedQuery merged);

 private:
  struct Slot {
    std::once_flag once;
    std::optional<languages::MergedQuery> merged;
  };
  Slot& slot(const languages::Language& language, std::span<const std::string_view> texts);

  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Slot>> slots_;
};

/// A new, empty cache of merged queries.
std::shared_ptr<MergedQueryCache> new_merged_query_cache();

/// The quick way to the rules of a load: per language, the queries of all its rules compiled
/// once as one merged query, which shows that each compiles on its own (each rule's own query
/// is then compiled only when a run needs it) and serves the files all of them apply to; the
/// merged queries of several rules go into `merged_queries`. Nothing when anything fails (an
/// unknown language, a bad gate, a query that does not compile or cannot be merged): compiling
/// one rule after another then finds the first error.
///
/// With `queries_known_to_compile` (an earlier load of the same ruleset compiled them all) no
/// query is compiled here at all.
std::optional<std::vector<CompiledRule>> compile_rules_merged(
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

/// One accepted match: each capture's name and its node, a node of the file's one tree.
using MatchEntry = std::vector<std::pair<std::string_view, TSNode>>;

/// One rule's part of a file's queries: its query for the file's language (none when it has
/// none) and, once the file's merged pass ran, its matches.
struct RuleQuery {
  const CompiledRule* rule = nullptr;
  const LanguageQuery* entry = nullptr;
  std::vector<MatchEntry> matches;
  bool matched = false;
};

/// The queries of `rules` (a file's rules, in order) for the file at `path`: each rule's query
/// for the file's language, by the file's extension.
std::vector<RuleQuery> plan_file_queries(const Project& project,
                                         std::span<const CompiledRule* const> rules,
                                         std::string_view path);

/// The matches of `runs[0]` on the file whose tree `host` holds, under the project's strategy.
/// `Merged`: the first rule to ask runs the merged query of itself and every later rule of
/// `runs` that has a query, which fills their matches too; where that cannot be done (the
/// queries do not merge, or the cursor dropped a match that a rule's own query might keep) each
/// rule runs its own. `Own`: the rule's own query, timed into `row.query` when profiling.
/// `runs[0]` must have a query.
Result<std::vector<MatchEntry>, EngineError> rule_matches(const Project& project,
                                                          std::span<RuleQuery> runs,
                                                          const js::FileHost& host,
                                                          RuleProfile& row);

}  // namespace ostrivel::engine
