#pragma once
/// The queries of several rules compiled as one query, whose patterns keep, per pattern, the
/// rule they came from and their own text predicates: one query pass over a file serves every
/// rule, each getting its own matches in its own order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "languages/compiled_query.h"
#include "languages/language.h"

namespace ostrivel::languages {

/// The queries of several rules for one language, compiled as one.
struct MergedQuery {
  CompiledQuery query;
  /// Per merged rule, in the order given, the index of its first pattern.
  std::vector<uint32_t> first_pattern;

  /// The position (in the order given) of the rule pattern `pattern_index` came from.
  size_t rule_of(uint32_t pattern_index) const;
};

/// How many of `texts`, from the first, one merged query can hold (`kMaxMergedQueryBytes`):
/// more would be numbered wrongly by the query cursor. 0 when the first alone is too long.
size_t merged_prefix(std::span<const std::string_view> texts);

/// Compiles the query texts `texts` (in order) for `language` into one. Nothing unless the
/// merged query shows that each text on its own compiles to exactly its patterns there: every
/// text is within `kMaxQueryBytes` and the texts within `kMaxMergedQueryBytes` together, every
/// pattern lies wholly within one text, every text holds a pattern and a capture, and every
/// capture a text's predicates name is bound by one of that text's patterns.
std::optional<MergedQuery> merge_queries(const Language& language,
                                         std::span<const std::string_view> texts);

}  // namespace ostrivel::languages
