/*
 * Scores every candidate against the typed word byte by byte, case included, and keeps the best
 * one that reaches the threshold.
 */
#include "cli/similarity.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace ostrivel::cli {
namespace {

double jaro(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // Equal bytes pair up only within this distance: two strings of 6 bytes give 6 / 2 - 1 = 2. The
  // inner maximum with 1 stops the subtraction from wrapping for single bytes.
  const size_t window = std::max<size_t>(std::max(a.size(), b.size()) / 2, 1) - 1;
  std::vector<bool> a_matched(a.size(), false);
  std::vector<bool> b_matched(b.size(), false);
  size_t matches = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const size_t lo = i > window ? i - window : 0;
    const size_t hi = std::min(b.size(), i + window + 1);
    for (size_t j = lo; j < hi; ++j) {
      if (b_matched[j] || a[i] != b[j]) continue;
      a_matched[i] = b_matched[j] = true;
      ++matches;
      break;
    }
  }
  if (matches == 0) return 0.0;
  size_t transpositions = 0;
  size_t j = 0;
  // Both sides hold the same number of matched bytes, so `j` finds a partner for each one.
  // `martha` and `marhta` differ at two of these pairs, which the halving below counts as one
  // transposition.
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  const double m = static_cast<double>(matches);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - static_cast<double>(transpositions) / 2.0) / m) /
         3.0;
}

}  // namespace

double jaro_winkler(std::string_view a, std::string_view b) {
  const double similarity = jaro(a, b);
  size_t prefix = 0;
  while (prefix < 4 && prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  return similarity + static_cast<double>(prefix) * 0.1 * (1.0 - similarity);
}

std::optional<std::string> closest_match(std::string_view word,
                                         std::span<const std::string> candidates) {
  std::optional<std::string> best;
  double best_score = kHintThreshold;
  for (const std::string& candidate : candidates) {
    const double score = jaro_winkler(word, candidate);
    // The threshold itself is accepted only while nothing is chosen; after that a candidate must
    // score strictly higher.
    if (score > best_score || (score == best_score && !best)) {
      best = candidate;
      best_score = score;
    }
  }
  return best;
}

}  // namespace ostrivel::cli
