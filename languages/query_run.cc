/*
 * Runs a compiled query over a subtree and hands out its matches one at a time, within bounds on
 * matches in progress and on work. `next` drives the tree-sitter cursor, which calls back into
 * `progress` as it works; that callback sets the flags which `next` and `end` read afterwards. A
 * match leaves `next` only after passing the text predicates. The message functions put the two
 * structural ends into words, and `tree_depth` measures a tree separately, without running a
 * query.
 */
#include "languages/query_run.h"

#include <fmt/format.h>

#include <algorithm>

namespace ostrivel::languages {

std::string match_limit_message() {
  return "query matching stopped: more than 65535 matches were in progress at once\n  a query "
         "that repeats or makes optional many patterns in a row keeps a match in progress for "
         "every way it could still go on: tighten the query (write the repeated part once, or "
         "narrow the pattern)";
}

std::string match_work_message(uint64_t nodes) {
  return fmt::format(
      "query matching stopped: it took more than {} steps over a tree of {} nodes\n  a query "
      "that repeats or makes optional many patterns in a row can take work that grows without "
      "bound: tighten the query (write the repeated part once, or narrow the pattern)",
      query_work_limit(nodes), nodes);
}

std::string match_end_message(MatchEnd end, uint64_t nodes) {
  switch (end) {
    case MatchEnd::LimitExceeded:
      return match_limit_message();
    case MatchEnd::WorkExceeded:
      return match_work_message(nodes);
    default:
      return {};
  }
}

// `nodes_` must be initialized before `polls_left_`, which is derived from it: 1,000 nodes allow
// 10,000,000 operations, hence 100,000 polls.
QueryMatches::QueryMatches(const CompiledQuery& query, TSNode root, std::string_view source,
                           const MatchStop* stop)
    : query_(query),
      source_(source),
      cursor_(ts_query_cursor_new()),
      stop_(stop),
      nodes_(ts_node_descendant_count(root)),
      polls_left_(query_work_limit(nodes_) / 100) {
  static_assert(kMatchLimit == 65535, "match_limit_message names the limit");
  ts_query_cursor_set_match_limit(cursor_, kMatchLimit);
  // The cursor goes on using `options_` and this object's address after the constructor returns,
  // so the options are a member and the object must not move while matching.
  options_.payload = this;
  options_.progress_callback = &QueryMatches::progress;
  ts_query_cursor_exec_with_options(cursor_, query.query(), root, &options_);
}

QueryMatches::~QueryMatches() { ts_query_cursor_delete(cursor_); }

bool QueryMatches::progress(TSQueryCursorState* state) {
  auto* self = static_cast<QueryMatches*>(state->payload);
  // Past the limit every later match is suspect: stop at once rather than finish the walk.
  if (ts_query_cursor_did_exceed_match_limit(self->cursor_)) return true;
  if (self->polls_left_ == 0) {
    self->out_of_work_ = true;
    return true;
  }
  --self->polls_left_;
  // `stopped_` is never reset, so a single true from the caller's `stop` ends the run for good.
  if (self->stop_ != nullptr && self->stop_->stop(self->stop_->payload)) self->stopped_ = true;
  return self->stopped_;
}

const QueryMatch* QueryMatches::next() {
  TSQueryMatch match;
  while (!stopped_ && !out_of_work_ && ts_query_cursor_next_match(cursor_, &match)) {
    // A match finished in the same step that dropped another is not yielded either: what
    // the caller gets is a prefix of the full list, and the end says it is one.
    if (ts_query_cursor_did_exceed_match_limit(cursor_) || stopped_ || out_of_work_) {
      return nullptr;
    }
    if (!text_predicates_pass(query_.predicates(match.pattern_index), match, source_)) continue;
    current_.pattern_index = match.pattern_index;
    // The one `current_` is refilled for each match, which is why a returned pointer holds only
    // until the next call.
    current_.captures.clear();
    for (uint16_t i = 0; i < match.capture_count; ++i) {
      const TSQueryCapture& capture = match.captures[i];
      current_.captures.push_back(
          {capture.index, query_.capture_name(capture.index), capture.node});
    }
    return &current_;
  }
  return nullptr;
}

MatchEnd QueryMatches::end() const {
  // The match limit is read from the cursor and has no flag here. It is checked first, so it wins
  // when another reason applies as well.
  if (ts_query_cursor_did_exceed_match_limit(cursor_)) return MatchEnd::LimitExceeded;
  if (out_of_work_) return MatchEnd::WorkExceeded;
  if (stopped_) return MatchEnd::Stopped;
  return MatchEnd::Exhausted;
}

std::vector<QueryMatch> collect_matches(const CompiledQuery& query, TSNode root,
                                        std::string_view source) {
  std::vector<QueryMatch> out;
  // Each match is copied out, because `next` overwrites the one it returned before.
  QueryMatches matches(query, root, source);
  while (const QueryMatch* match = matches.next()) out.push_back(*match);
  return out;
}

uint32_t tree_depth(TSNode root) {
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  uint32_t depth = 0;
  uint32_t deepest = 0;
  for (;;) {
    if (ts_tree_cursor_goto_first_child(&cursor)) {
      deepest = std::max(deepest, ++depth);
      continue;
    }
    // Climbs until some ancestor has a next sibling. Depth 0 is `root` itself, where the walk
    // ends: for a root holding `a` (with child `b`) and `c`, it goes down to 2, back to 1 for `c`,
    // then to 0, and returns 2. A root without children gives 0.
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (depth == 0 || !ts_tree_cursor_goto_parent(&cursor)) {
        ts_tree_cursor_delete(&cursor);
        return deepest;
      }
      --depth;
    }
  }
}

}  // namespace ostrivel::languages
