#include "languages/merged_query.h"

#include <algorithm>

namespace ostrivel::languages {
namespace {

bool binds(const TSQuery* query, uint32_t first, uint32_t end, uint32_t capture) {
  for (uint32_t pattern = first; pattern < end; ++pattern) {
    if (ts_query_capture_quantifier_for_id(query, pattern, capture) != TSQuantifierZero) {
      return true;
    }
  }
  return false;
}

// Whether `text[from, to)` holds only white space and comments: what the query parser skips
// after a pattern's last token, and so may count into the pattern's end.
bool only_blank(std::string_view text, size_t from, size_t to) {
  for (size_t i = from; i < to && i < text.size(); ++i) {
    const char c = text[i];
    if (c == ';') {
      while (i < to && text[i] != '\n') ++i;
      if (i == to) return true;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') {
      return false;
    }
  }
  return true;
}

}  // namespace

size_t MergedQuery::rule_of(uint32_t pattern_index) const {
  auto after = std::upper_bound(first_pattern.begin(), first_pattern.end(), pattern_index);
  return after == first_pattern.begin() ? 0
                                        : static_cast<size_t>(after - first_pattern.begin() - 1);
}

size_t merged_prefix(std::span<const std::string_view> texts) {
  size_t bytes = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    // Each text is followed by a line feed in the merged text.
    bytes += texts[i].size() + 1;
    if (bytes > kMaxMergedQueryBytes) return i;
  }
  return texts.size();
}

std::optional<MergedQuery> merge_queries(const Language& language,
                                         std::span<const std::string_view> texts) {
  if (texts.empty() || merged_prefix(texts) < texts.size()) return std::nullopt;
  for (std::string_view part : texts) {
    if (part.size() > kMaxQueryBytes) return std::nullopt;
  }
  // Each text on its own lines, so that a trailing comment cannot reach the next.
  std::string text;
  std::vector<std::pair<size_t, size_t>> segments;
  for (std::string_view part : texts) {
    const size_t start = text.size();
    text += part;
    segments.emplace_back(start, text.size());
    text += '\n';
  }
  auto compiled = compile_query(language, text, kMaxMergedQueryBytes);
  if (!compiled) return std::nullopt;
  const TSQuery* query = compiled->query();
  const uint32_t patterns = ts_query_pattern_count(query);

  // Patterns are numbered in text order: each must start and end inside the text it starts in
  // (its end may take in the white space and comments that follow it).
  std::vector<uint32_t> first_pattern(texts.size(), patterns);
  size_t segment = 0;
  for (uint32_t pattern = 0; pattern < patterns; ++pattern) {
    const uint32_t start = ts_query_start_byte_for_pattern(query, pattern);
    const uint32_t end = ts_query_end_byte_for_pattern(query, pattern);
    while (segment < segments.size() && start >= segments[segment].second) ++segment;
    if (segment == segments.size() || start < segments[segment].first ||
        (end > segments[segment].second && !only_blank(text, segments[segment].second, end))) {
      return std::nullopt;
    }
    if (first_pattern[segment] == patterns) first_pattern[segment] = pattern;
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    const uint32_t first = first_pattern[i];
    const uint32_t end = i + 1 < texts.size() ? first_pattern[i + 1] : patterns;
    if (first >= end) return std::nullopt;  // no pattern of its own
    // Its own captures: at least one, and all its predicates name.
    bool any_capture = false;
    for (uint32_t capture = 0; capture < ts_query_capture_count(query); ++capture) {
      any_capture = any_capture || binds(query, first, end, capture);
    }
    if (!any_capture) return std::nullopt;
    for (uint32_t pattern = first; pattern < end; ++pattern) {
      uint32_t steps = 0;
      const TSQueryPredicateStep* step = ts_query_predicates_for_pattern(query, pattern, &steps);
      for (uint32_t s = 0; s < steps; ++s) {
        if (step[s].type == TSQueryPredicateStepTypeCapture &&
            !binds(query, first, end, step[s].value_id)) {
          return std::nullopt;
        }
      }
    }
  }
  return MergedQuery{std::move(compiled).value(), std::move(first_pattern)};
}

}  // namespace ostrivel::languages
