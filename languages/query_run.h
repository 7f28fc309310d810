#pragma once
/// Running a compiled query over a node's subtree and yielding the matches that pass the
/// query's text predicates.

#include <tree_sitter/api.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "languages/compiled_query.h"

namespace ostrivel::languages {

/// One capture of a match.
struct QueryCapture {
  uint32_t index = 0;     ///< the capture index
  std::string_view name;  ///< the capture name (empty beyond the names); lives with the query
  TSNode node{};
};

/// One match that passed the text predicates; captures in the match's capture order.
struct QueryMatch {
  uint32_t pattern_index = 0;
  std::vector<QueryCapture> captures;
};

/// The matches of `query` in the subtree of `root` (the root included), in the cursor's order,
/// with no byte range and no match limit. Owns its query cursor, so it belongs to one thread;
/// `query`, the tree and `source` must outlive it. Iterates with `ts_query_cursor_next_match`.
class QueryMatches {
 public:
  QueryMatches(const CompiledQuery& query, TSNode root, std::string_view source);
  ~QueryMatches();
  QueryMatches(const QueryMatches&) = delete;
  QueryMatches& operator=(const QueryMatches&) = delete;

  /// The next match that passes the text predicates, or nullptr when the cursor is exhausted.
  /// The match stays valid until the next call.
  const QueryMatch* next();
  /// Whether the cursor had to drop an in-progress match for lack of capture lists.
  bool exceeded_match_limit() const;

 private:
  const CompiledQuery& query_;
  std::string_view source_;
  TSQueryCursor* cursor_;
  QueryMatch current_;
};

/// The deepest node the query cursor can match: it keeps depths below a match's root in 16
/// bits, so a node deeper than this below the tree's root is never matched.
inline constexpr uint32_t kMaxMatchDepth = 65535;

/// The depth of the deepest node under `root` (`root` itself is at 0), walked with a cursor.
uint32_t tree_depth(TSNode root);

/// Every match of `query` under `root`, collected.
std::vector<QueryMatch> collect_matches(const CompiledQuery& query, TSNode root,
                                        std::string_view source);

}  // namespace ostrivel::languages
