#pragma once
/// One query pass for several rules on a file: the queries of the rules that apply to the file,
/// compiled together into one query whose patterns keep, per pattern, the rule they came from
/// and their own text predicates. Content gates make the set of rules differ from file to file,
/// so the merged queries are kept per set; the workers of a run share them read-only.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/project.h"
#include "languages/compiled_query.h"

namespace ostrivel::engine {

/// A rule's query text as written and its compilation for the file's language.
struct QueryPart {
  std::string_view text;
  const LanguageQuery* query = nullptr;
};

/// The queries of several rules for one language, compiled as one.
struct MergedQuery {
  languages::CompiledQuery query;
  /// Per merged rule, in the order given, the index of its first pattern.
  std::vector<uint32_t> first_pattern;

  /// The position (in the order given) of the rule pattern `pattern_index` came from.
  size_t rule_of(uint32_t pattern_index) const;
};

/// Compiles the queries of `entries` (all for one language) into one. Nothing when the merged
/// text does not compile to exactly the rules' own patterns in order, so that a caller can
/// always fall back to running the rules' own queries.
std::optional<MergedQuery> merge_queries(std::span<const QueryPart> entries);

/// The merged queries of a run, one per distinct list of queries, each compiled on first need.
/// Safe to use from every worker at once; a merged query, once made, never changes or moves.
class MergedQueryCache {
 public:
  /// The merged query of `entries`, or nullptr when they cannot be merged.
  const MergedQuery* get(std::span<const QueryPart> entries);

 private:
  struct Slot {
    std::once_flag once;
    std::optional<MergedQuery> merged;
  };
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Slot>> slots_;
};

}  // namespace ostrivel::engine
