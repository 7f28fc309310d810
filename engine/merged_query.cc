/*
 * Compiles rule queries, either singly on first use or several joined into one source. A join is
 * kept only if the compiled result splits cleanly back into its texts; otherwise callers get
 * nothing. Patterns are numbered in text order, so the first index of each text is enough to trace
 * a match back to its rule. The cache finds a slot under a mutex but compiles under that slot's
 * own once flag, so workers needing different sets do not wait for each other's compilation.
 */
#include "engine/merged_query.h"

#include <algorithm>
#include <limits>

namespace ostrivel::engine {
namespace {

// The set's identity: the language and every query text, length-prefixed.
std::string cache_key(const languages::Language& language,
                      std::span<const std::string_view> texts) {
  // The length prefix keeps different lists apart: one text "a\nb" adds "\n3:a\nb", while the
  // texts "a" and "b" add "\n1:a\n1:b". Order counts, since `first_pattern` depends on it.
  std::string key(language.id());
  for (std::string_view text : texts) {
    key += '\n';
    key += std::to_string(text.size());
    key += ':';
    key += text;
  }
  return key;
}

// Whether a pattern in [first, end) can bind `capture`. An optional capture counts too, as only
// the zero quantifier means the pattern lacks it.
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
    // A comment runs to its newline, so its words must not count as query text. One that reaches
    // `to` leaves nothing more to check.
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

std::shared_ptr<MergedQueryCache> new_merged_query_cache() {
  return std::make_shared<MergedQueryCache>();
}

LanguageQuery::LanguageQuery(languages::LanguageRef language_ref, languages::CompiledQuery query)
    : language(std::move(language_ref)), state_(std::make_unique<State>()) {
  state_->query.emplace(std::move(query));
  // Uses up the flag, so that `query()` returns the query given here instead of compiling the
  // empty `state_->text` over it.
  std::call_once(state_->once, [] {});
}

LanguageQuery::LanguageQuery(languages::LanguageRef language_ref, std::string text)
    : language(std::move(language_ref)), state_(std::make_unique<State>()) {
  state_->text = std::move(text);
}

const languages::CompiledQuery* LanguageQuery::query() const {
  // The first caller compiles while others wait on the flag. A failed compile also completes it,
  // so the error is kept and later calls return nullptr without trying again.
  std::call_once(state_->once, [&] {
    auto compiled = languages::compile_query(*language, state_->text);
    if (compiled) {
      state_->query.emplace(std::move(compiled).value());
    } else {
      state_->error.emplace(std::move(compiled).error());
    }
  });
  return state_->query ? &*state_->query : nullptr;
}

// Never compiles by itself: for a query built from text, it stays nullptr until `query()` has run
// and failed.
const languages::QueryError* LanguageQuery::error() const {
  return state_->error ? &*state_->error : nullptr;
}

size_t MergedQuery::rule_of(uint32_t pattern_index) const {
  // Finds the first rule starting after the pattern; the one before it is the owner. With
  // `first_pattern` {0, 2}, pattern 1 gives rule 0 and pattern 2 gives rule 1. This needs the
  // ascending order that `merge_queries` ensures.
  auto after = std::upper_bound(first_pattern.begin(), first_pattern.end(), pattern_index);
  return after == first_pattern.begin() ? 0
                                        : static_cast<size_t>(after - first_pattern.begin() - 1);
}

std::optional<MergedQuery> merge_queries(const languages::Language& language,
                                         std::span<const std::string_view> texts) {
  if (texts.empty()) return std::nullopt;
  // Each text on its own lines, so that a trailing comment cannot reach the next.
  std::string text;
  std::vector<std::pair<size_t, size_t>> segments;
  for (std::string_view part : texts) {
    const size_t start = text.size();
    text += part;
    // The segment ends before the added newline: "(a)" and "(b)" give [0, 3) and [4, 7).
    segments.emplace_back(start, text.size());
    text += '\n';
  }
  // Tree-sitter takes lengths and byte offsets as 32-bit numbers.
  if (text.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  auto compiled = languages::compile_query(language, text);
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
    // Catches texts that are only valid together, such as a parenthesis opened in one and closed
    // in the next. With the segments [0, 3) and [4, 7), a first pattern ending at 4 passes,
    // because byte 3 is the added newline.
    if (segment == segments.size() || start < segments[segment].first ||
        (end > segments[segment].second && !only_blank(text, segments[segment].second, end))) {
      return std::nullopt;
    }
    if (first_pattern[segment] == patterns) first_pattern[segment] = pattern;
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    const uint32_t first = first_pattern[i];
    const uint32_t end = i + 1 < texts.size() ? first_pattern[i + 1] : patterns;
    // A text left at the `patterns` marker ends up here, so accepted indices are strictly
    // ascending.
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
        // Capture names are shared across the merged query, so a predicate could name a capture
        // that only another text binds. That compiles here but would be an error in the text
        // alone.
        if (step[s].type == TSQueryPredicateStepTypeCapture &&
            !binds(query, first, end, step[s].value_id)) {
          return std::nullopt;
        }
      }
    }
  }
  return MergedQuery{std::move(compiled).value(), std::move(first_pattern)};
}

MergedQueryCache::Slot& MergedQueryCache::slot(const languages::Language& language,
                                               std::span<const std::string_view> texts) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The mutex covers only the lookup. The returned reference stays valid after unlocking because
  // each slot has its own allocation and is never erased.
  std::unique_ptr<Slot>& entry = slots_[cache_key(language, texts)];
  if (!entry) entry = std::make_unique<Slot>();
  return *entry;
}

const MergedQuery* MergedQueryCache::get(const languages::Language& language,
                                         std::span<const std::string_view> texts) {
  Slot& found = slot(language, texts);
  // An empty result is remembered as well, so a set that cannot be merged is tried only once.
  std::call_once(found.once, [&] { found.merged = merge_queries(language, texts); });
  return found.merged ? &*found.merged : nullptr;
}

void MergedQueryCache::add(const languages::Language& language,
                           std::span<const std::string_view> texts, MergedQuery merged) {
  Slot& found = slot(language, texts);
  // Shares the flag with `get`, so whichever comes first decides; after a failed merge in `get`,
  // `merged` is dropped.
  std::call_once(found.once, [&] { found.merged.emplace(std::move(merged)); });
}

}  // namespace ostrivel::engine
