#pragma once
/// The search for suppression directive words inside a line of text.

#include <cstddef>
#include <optional>
#include <string_view>

namespace ostrivel::core {

/// The directive words a source line may carry.
inline constexpr std::string_view kIgnoreNextLine = "ostrivel-ignore-next-line";
inline constexpr std::string_view kIgnoreFile = "ostrivel-ignore-file";

/// The byte offset of the first occurrence of `word` in `text` that stands as a word of its
/// own: not preceded by an ASCII letter, digit or "_", and not followed by an ASCII letter,
/// digit, "-" or "_". A rejected occurrence resumes the search at its end. Allocates nothing.
std::optional<size_t> find_directive(std::string_view text, std::string_view word);

}  // namespace ostrivel::core
