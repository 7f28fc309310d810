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
#include "languages/language.h"

namespace ostrivel::engine {

/// The queries of several rules for one language, compiled as one.
struct MergedQuery {
  languages::CompiledQuery query;
  /// Per merged rule, in the order given, the index of its first pattern.
  std::vector<uint32_t> first_pattern;

  /// The position (in the order given) of the rule pattern `pattern_index` came from.
  size_t rule_of(uint32_t pattern_index) const;
};

/// Compiles the query texts `texts` (in order) for `language` into one. Nothing unless the
/// merged query shows that each text on its own compiles to exactly its patterns there: every
/// pattern lies wholly within one text, every text holds a pattern and a capture, and every
/// capture a text's predicates name is bound by one of that text's patterns.
std::optional<MergedQuery> merge_queries(const languages::Language& language,
                                         std::span<const std::string_view> texts);

/// The merged queries of a run, one per language and distinct list of query texts, each
/// compiled on first need. Safe to use from every worker at once; a merged query, once made,
/// never changes or moves.
class MergedQueryCache {
 public:
  /// The merged query of `texts` for `language`, or nullptr when they cannot be merged.
  const MergedQuery* get(const languages::Language& language,
                         std::span<const std::string_view> texts);
  /// Keeps `merged` as the merged query of `texts` for `language`, unless one is kept already.
  void add(const languages::Language& language, std::span<const std::string_view> texts,
           MergedQuery merged);

 private:
  struct Slot {
    std::once_flag once;
    std::optional<MergedQuery> merged;
  };
  Slot& slot(const languages::Language& language, std::span<const std::string_view> texts);

  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Slot>> slots_;
};

}  // namespace ostrivel::engine
