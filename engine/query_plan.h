#pragma once
/// Query planning: how the rules' queries are compiled when a project is loaded and how they
/// run over a file.

#include <optional>
#include <span>
#include <vector>

#include "config/resolve.h"
#include "engine/merged_query.h"
#include "engine/project.h"
#include "languages/registry.h"

namespace ostrivel::engine {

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

}  // namespace ostrivel::engine
