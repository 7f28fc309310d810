#include "languages/query_run.h"

#include <algorithm>

namespace ostrivel::languages {

QueryMatches::QueryMatches(const CompiledQuery& query, TSNode root, std::string_view source)
    : query_(query), source_(source), cursor_(ts_query_cursor_new()) {
  ts_query_cursor_exec(cursor_, query.query(), root);
}

QueryMatches::~QueryMatches() { ts_query_cursor_delete(cursor_); }

const QueryMatch* QueryMatches::next() {
  TSQueryMatch match;
  while (ts_query_cursor_next_match(cursor_, &match)) {
    if (!text_predicates_pass(query_.predicates(match.pattern_index), match, source_)) continue;
    current_.pattern_index = match.pattern_index;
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

bool QueryMatches::exceeded_match_limit() const {
  return ts_query_cursor_did_exceed_match_limit(cursor_);
}

std::vector<QueryMatch> collect_matches(const CompiledQuery& query, TSNode root,
                                        std::string_view source) {
  std::vector<QueryMatch> out;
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
