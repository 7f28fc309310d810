#include "core/directive.h"

namespace ostrivel::core {

namespace {

bool is_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::optional<size_t> find_directive(std::string_view text, std::string_view word) {
  if (word.empty()) return std::nullopt;
  size_t start = 0;
  while (true) {
    const size_t pos = text.find(word, start);
    if (pos == std::string_view::npos) return std::nullopt;
    const size_t end = pos + word.size();
    // A non-ASCII character is always a boundary: only its bytes (all >= 0x80) border the word,
    // and none of them is a word byte, so looking at the single adjacent byte is exact.
    const bool bad_before = pos > 0 && is_word_byte(static_cast<unsigned char>(text[pos - 1]));
    const bool bad_after =
        end < text.size() &&
        (is_word_byte(static_cast<unsigned char>(text[end])) || text[end] == '-');
    if (!bad_before && !bad_after) return pos;
    start = end;
  }
}

}  // namespace ostrivel::core
