#pragma once
/// The loaded project that every run reads, and its rules ready to run. The project loader
/// builds it; the engine, the listing commands and the servers only read it (the check command
/// sets the run switches before its run starts). Neither tree-sitter's nor QuickJS's types
/// appear here, so those stay inside the engine.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cache/key.h"
#include "core/card.h"
#include "core/civil_date.h"
#include "core/discovery.h"
#include "core/gates.h"
#include "core/rule_id.h"
#include "core/severity.h"
#include "engine/query_plan.h"
#include "js/duration.h"
#include "js/module_loader.h"
#include "js/sandbox.h"

namespace ostrivel::engine {

/// One rule ready to run.
struct CompiledRule {
  core::RuleId id;
  /// The language ids as configured (typescript and tsx when the rule names none), in order.
  std::vector<std::string> languages;
  core::Card card;
  /// The query source as written.
  std::string query;
  /// The four gate lists as written.
  core::Gates gates;
  /// The rule's own per-call timeout; none means the project's `limits.rule_timeout`.
  std::optional<js::Duration> timeout;
  /// The position in the config's `rules` array, from 0: how handlers are reached in a sandbox.
  size_t index = 0;
  /// Whether the rule has a `reduce` handler (a cross-file rule).
  bool has_reduce = false;
  /// Warn or error, never off.
  core::Severity severity = core::Severity::Error;
  core::CompiledGates compiled_gates;
  /// One entry per entry of `languages`, in the same order.
  std::vector<LanguageQuery> queries;
};

struct Project {
  /// Every rule that is not off, in config order.
  std::vector<CompiledRule> rules;
  /// What file discovery walks and filters.
  core::FileSelection discovery;
  /// The canonical project root; discovery walks it and the rules root is the same path.
  std::filesystem::path root;
  /// The rules root and the built-in module lookup every sandbox of a run gets.
  js::ModuleSource module_source;
  /// The config module every sandbox of a run evaluates.
  std::filesystem::path config_path;
  js::SandboxLimits limits;
  /// The cache identity, already absorbed; copied and continued for each file's key.
  cache::KeyHasher cache_key;
  std::shared_ptr<const languages::Language> typescript;
  std::shared_ptr<const languages::Language> javascript;
  /// Lowercase extension without the dot to language id.
  std::map<std::string, std::string> languages_by_extension;
  /// The extensions that every included file has (`pattern_extension` of each include pattern),
  /// when every pattern tells; none otherwise, or with no include list.
  std::optional<std::vector<std::string>> included_extensions;
  /// Today's UTC date, taken once while loading; the whole run uses it.
  core::CivilDate today;
  bool use_cache = true;
  bool run_reduce = true;
  bool report_unused_suppressions = false;
  /// Whether query and handler times are measured, rule by rule.
  bool profile = false;
  /// How the queries of a file's rules run (the profile times own queries).
  QueryStrategy query_strategy = QueryStrategy::Merged;
  /// The number of entries of the config's `rules` array, rules that are off included.
  uint64_t config_rule_count = 0;
  /// Set when loading compiled every query: the key that a run records in `.ostrivel/queries`
  /// so that later loads of the same ruleset need not compile them again.
  std::optional<cache::CacheKey> queries_mark;
};

/// The per-call timeout `rule` runs under in `project`: its own, else the project's.
inline js::Duration rule_timeout(const Project& project, const CompiledRule& rule) {
  return rule.timeout.value_or(project.limits.rule_timeout);
}

}  // namespace ostrivel::engine
