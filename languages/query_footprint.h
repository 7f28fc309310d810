#pragma once
/// What a compiled query keeps in memory, estimated from above: for caches of compiled queries
/// that count what they hold toward a memory ceiling.

#include <cstdint>
#include <string_view>

#include "languages/compiled_query.h"

namespace ostrivel::languages {

/// The bytes `query`, compiled from `text`, holds: its tree-sitter query, capture names and text
/// predicates with their compiled regular expressions (not the states a regular expression adds
/// while it matches, which its own memory budget bounds). Never below what it holds for the
/// shapes of query measured (`query_footprint_test.cc`), and within a factor of 32 of it: the
/// factors are set by the shapes that keep the most.
uint64_t query_footprint(const CompiledQuery& query, std::string_view text);

}  // namespace ostrivel::languages
