#include "engine/merged_query.h"

#include <algorithm>

namespace ostrivel::engine {
namespace {

// The set's identity: the language and every query text, length-prefixed.
std::string cache_key(std::span<const QueryPart> entries) {
  std::string key;
  if (!entries.empty()) key = std::string(entries.front().query->language->id());
  for (const QueryPart& entry : entries) {
    key += '\n';
    key += std::to_string(entry.text.size());
    key += ':';
    key += entry.text;
  }
  return key;
}

}  // namespace

std::shared_ptr<MergedQueryCache> new_merged_query_cache() {
  return std::make_shared<MergedQueryCache>();
}

size_t MergedQuery::rule_of(uint32_t pattern_index) const {
  auto after = std::upper_bound(first_pattern.begin(), first_pattern.end(), pattern_index);
  return after == first_pattern.begin() ? 0
                                        : static_cast<size_t>(after - first_pattern.begin() - 1);
}

std::optional<MergedQuery> merge_queries(std::span<const QueryPart> entries) {
  if (entries.empty()) return std::nullopt;
  const languages::Language& language = *entries.front().query->language;
  // Each query on its own lines, so that a trailing comment or capture cannot reach the next.
  std::string text;
  std::vector<std::pair<uint32_t, uint32_t>> segments;
  std::vector<uint32_t> first_pattern;
  uint32_t patterns = 0;
  for (const QueryPart& entry : entries) {
    if (entry.query->language->id() != language.id()) return std::nullopt;
    const uint32_t start = static_cast<uint32_t>(text.size());
    text += entry.text;
    segments.emplace_back(start, static_cast<uint32_t>(text.size()));
    text += '\n';
    first_pattern.push_back(patterns);
    patterns += ts_query_pattern_count(entry.query->query.query());
  }
  if (text.size() > UINT32_MAX) return std::nullopt;
  auto compiled = languages::compile_query(language, text);
  if (!compiled) return std::nullopt;
  const TSQuery* query = compiled->query();
  if (ts_query_pattern_count(query) != patterns) return std::nullopt;
  // Every pattern must come from its own rule's text and carry as many text predicates as it
  // does there.
  for (size_t rule = 0; rule < entries.size(); ++rule) {
    const uint32_t own_count = ts_query_pattern_count(entries[rule].query->query.query());
    for (uint32_t own = 0; own < own_count; ++own) {
      const uint32_t merged = first_pattern[rule] + own;
      const uint32_t start = ts_query_start_byte_for_pattern(query, merged);
      if (start < segments[rule].first || start >= segments[rule].second) return std::nullopt;
      if (start - segments[rule].first !=
          ts_query_start_byte_for_pattern(entries[rule].query->query.query(), own)) {
        return std::nullopt;
      }
      if (compiled->predicates(merged).size() !=
          entries[rule].query->query.predicates(own).size()) {
        return std::nullopt;
      }
    }
  }
  return MergedQuery{std::move(compiled).value(), std::move(first_pattern)};
}

const MergedQuery* MergedQueryCache::get(std::span<const QueryPart> entries) {
  Slot* slot = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::unique_ptr<Slot>& entry = slots_[cache_key(entries)];
    if (!entry) entry = std::make_unique<Slot>();
    slot = entry.get();
  }
  std::call_once(slot->once, [&] { slot->merged = merge_queries(entries); });
  return slot->merged ? &*slot->merged : nullptr;
}

}  // namespace ostrivel::engine
