#pragma once
/// Running a compiled query over a node's subtree and yielding the matches that pass the
/// query's text predicates.

#include <tree_sitter/api.h>

#include <cstdint>
#include <string>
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

/// The most matches the query cursor keeps in progress at once. With it set, the cursor also
/// bounds its in-progress states and the captures they hold (our tree-sitter patch), so a
/// cursor's memory stays within a few tens of MiB whatever the query; a query that would need
/// more ends matching with `MatchEnd::LimitExceeded`, never with silently fewer matches.
inline constexpr uint32_t kMatchLimit = 65535;

/// The query cursor's operations (nodes entered and left, states updated, the work of moving
/// states counted as it grows) that matching under a root of `nodes` nodes may take before it
/// stops with `MatchEnd::WorkExceeded`. A query that repeats or makes optional many patterns in
/// a row can make the cursor's work grow without bound even where its states stay few (330
/// optional captures on a one-token file ran 16 s), while the built-in rules' queries and
/// wildcard patterns three levels deep take at most about 100 a node over the benchmark corpora
/// and multi-megabyte data files (typescript.js, a 5 MB object literal, 8.5 MB of JSON, 300,000
/// statements). Counting operations, not time, stops the same query on the same file on every
/// machine, however loaded.
inline constexpr uint64_t query_work_limit(uint64_t nodes) { return 5'000'000 + 5'000 * nodes; }

/// What may stop a match before the cursor is exhausted: `stop(payload)` is asked every hundred
/// or so steps of the cursor (nodes entered and states updated alike), and true stops it.
/// Keep it cheap: the merged pass of every file asks it.
struct MatchStop {
  bool (*stop)(void* payload) = nullptr;
  void* payload = nullptr;
};

/// How a run of matches ended.
enum class MatchEnd {
  Exhausted,      ///< every match was yielded
  LimitExceeded,  ///< the cursor had to drop a match (`kMatchLimit`); matching stopped there
  WorkExceeded,   ///< the cursor's work went past `query_work_limit`; matching stopped there
  Stopped,        ///< the `MatchStop` said stop
};

/// The text of `MatchEnd::LimitExceeded`, for rule authors (two lines, no final newline).
std::string match_limit_message();

/// The text of `MatchEnd::WorkExceeded` under a root of `nodes` nodes, for rule authors (two
/// lines, no final newline).
std::string match_work_message(uint64_t nodes);

/// The text of a structural end (`LimitExceeded` or `WorkExceeded`) under a root of `nodes`
/// nodes; empty for the others.
std::string match_end_message(MatchEnd end, uint64_t nodes);

/// The matches of `query` in the subtree of `root` (the root included), in the cursor's order,
/// with no byte range, at most `kMatchLimit` in progress, at most `query_work_limit` operations
/// for the root's node count, and polling `stop` when given. Owns
/// its query cursor, so it belongs to one thread; `query`, the tree, `source` and `stop` must
/// outlive it. Iterates with `ts_query_cursor_next_match`; once the limit is exceeded or `stop`
/// says so, no further match is yielded and `end()` says why.
class QueryMatches {
 public:
  QueryMatches(const CompiledQuery& query, TSNode root, std::string_view source,
               const MatchStop* stop = nullptr);
  ~QueryMatches();
  QueryMatches(const QueryMatches&) = delete;
  QueryMatches& operator=(const QueryMatches&) = delete;

  /// The next match that passes the text predicates, or nullptr when matching has ended.
  /// The match stays valid until the next call.
  const QueryMatch* next();
  /// How matching ended, once `next()` gave nullptr (`Exhausted` before).
  MatchEnd end() const;
  /// The nodes under the root (the root included), which the work limit grows with.
  uint64_t nodes() const { return nodes_; }

 private:
  static bool progress(TSQueryCursorState* state);

  const CompiledQuery& query_;
  std::string_view source_;
  TSQueryCursor* cursor_;
  const MatchStop* stop_;
  TSQueryCursorOptions options_{};
  uint64_t nodes_;
  // Progress calls left (one per 100 operations) before the work limit is met.
  uint64_t polls_left_;
  bool stopped_ = false;
  bool out_of_work_ = false;
  QueryMatch current_;
};

/// The deepest node the query cursor can match: it keeps depths below a match's root in 16
/// bits, so a node deeper than this below the tree's root is never matched.
inline constexpr uint32_t kMaxMatchDepth = 65535;

/// The depth of the deepest node under `root` (`root` itself is at 0), walked with a cursor.
uint32_t tree_depth(TSNode root);

/// Every match of `query` under `root`, collected (with no `MatchStop`; a test helper's way).
std::vector<QueryMatch> collect_matches(const CompiledQuery& query, TSNode root,
                                        std::string_view source);

}  // namespace ostrivel::languages
