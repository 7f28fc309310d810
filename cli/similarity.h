#pragma once
/// String similarity behind the parser's "did you mean" hints.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrivel::cli {

/// Jaro-Winkler similarity of two byte strings, from 0 (nothing in common) to 1 (equal).
double jaro_winkler(std::string_view a, std::string_view b);

/// A candidate counts as close when its similarity to the typed word reaches this value.
inline constexpr double kHintThreshold = 0.8;

/// The candidate most similar to `word` if it is close enough; the first one wins a tie.
std::optional<std::string> closest_match(std::string_view word,
                                         std::span<const std::string> candidates);

}  // namespace ostrivel::cli
