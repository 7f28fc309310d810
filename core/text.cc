/*
 * Byte-level text routines: UTF-8 checking and conversion, trimming, cutting, JSON escaping and
 * validation, and substring search. `utf8_sequence` is the strict check on which both validation
 * and lossy decoding rest. `decode_utf8_at`, and trimming through it, reads continuation bytes
 * unchecked, so text from outside has to be validated or lossily decoded first. Escaping and
 * search work in SSE2 blocks where available and leave the remainder to a scalar loop or `memmem`,
 * with the same results. Functions that return a `std::string_view` point into the caller's text,
 * which must outlive the result.
 */
#include "core/text.h"

#include <string.h>

#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ostrivel::core {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `i`, or 0 when ill-formed; on an ill-formed
// sequence `*maximal` is set to the length of its maximal subpart (at least 1).
size_t utf8_sequence(std::string_view s, size_t i, size_t* maximal) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t b0 = byte(i);
  if (b0 < 0x80) return 1;
  size_t need;
  // Bounds for the first continuation byte only; later ones take the full 0x80 to 0xBF. E0 and F0
  // raise the floor to exclude overlong forms, ED lowers the top to exclude surrogates, and F4
  // lowers it to stay within U+10FFFF. C0, C1 and F5 upwards can start nothing and fall to the
  // last branch.
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    *maximal = 1;
    return 0;
  }
  size_t k = 1;
  // On a break, `k` counts the lead byte plus the continuations accepted. E2 82 at the end of the
  // text stops with 2, one unit for both bytes. ED A0 80 stops with 1, so A0 and 80 are then
  // judged on their own, giving three units.
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    const uint8_t b = byte(i + k);
    const uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
  }
  if (k == need + 1) return need + 1;
  *maximal = k;
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Eight ASCII bytes at a time.
    uint64_t word;
    if (text.size() - i >= sizeof word) {
      // Copying avoids a misaligned read. The mask tests the top bit of each byte, so byte order
      // does not matter. A block with a non-ASCII byte falls through and advances by one
      // character, after which the block test is tried again.
      memcpy(&word, text.data() + i, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        i += sizeof word;
        continue;
      }
    }
    if (static_cast<uint8_t>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t maximal = 0;
    const size_t n = utf8_sequence(text, i, &maximal);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // The lead byte takes the top bits and each continuation the next six. In the three-byte
    // branch, U+20AC gives 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C, that is E2 82 AC.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

Utf8Char decode_utf8_at(std::string_view text, size_t i) {
  // Going through `uint8_t` keeps bytes from 0x80 up from turning negative where `char` is signed.
  const auto b = [&](size_t k) { return char32_t{static_cast<uint8_t>(text[i + k])}; };
  const char32_t b0 = b(0);
  if (b0 < 0x80) return {b0, 1};
  // The lead byte alone decides the length, and the continuations are read without a bounds check;
  // hence the precondition on `text` and `i`.
  if (b0 < 0xE0) return {((b0 & 0x1F) << 6) | (b(1) & 0x3F), 2};
  if (b0 < 0xF0) return {((b0 & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F), 3};
  return {((b0 & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F), 4};
}

std::string decode_utf8_lossy(std::string_view text) {
  std::string out;
  // Enough for well-formed text; a single replaced byte grows to three, so other input may
  // reallocate.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t maximal = 0;
    const size_t n = utf8_sequence(text, i, &maximal);
    if (n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
      // At least 1 for an ill-formed sequence, so the loop advances on every pass.
      i += maximal;
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

bool is_continuation(char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x80; }

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    const Utf8Char c = decode_utf8_at(text, start);
    if (!is_white_space(c.code_point)) break;
    start += c.length;
  }
  size_t end = text.size();
  // Steps back over continuation bytes to the start of the last character, then decodes it
  // forwards. When the text is all white space, `start` has already reached the end and the result
  // is empty.
  while (end > start) {
    size_t begin = end - 1;
    while (begin > start && is_continuation(text[begin])) --begin;
    if (!is_white_space(decode_utf8_at(text, begin).code_point)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view cut_at_char_boundary(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // `text[end]` is the first byte left out. If it is a continuation, the cut would split a
  // character, so `end` moves back to the lead byte: 253 letters and a three-byte character cut at
  // 255 give 253 bytes.
  size_t end = max_bytes;
  while (end > 0 && is_continuation(text[end])) --end;
  return text.substr(0, end);
}

namespace {

// The first byte from `at` on that JSON must escape (below 0x20, a quote or a backslash), or
// `end`; sixteen bytes at a time where the machine can.
const char* skip_json_plain(const char* at, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // Used with an unsigned maximum because SSE2 compares bytes for order only as signed, which
  // would class UTF-8 bytes as control characters.
  const __m128i control_top = _mm_set1_epi8(0x1f);
  for (; end - at >= 16; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    // A byte is at most 0x1f when the unsigned maximum with 0x1f leaves 0x1f.
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                     _mm_cmpeq_epi8(_mm_max_epu8(bytes, control_top), control_top));
    // Bit n stands for byte n, so the lowest set bit is the earliest hit.
    if (const int mask = _mm_movemask_epi8(hit); mask != 0) return at + __builtin_ctz(mask);
  }
#endif
  // Handles the last bytes that do not fill a block, or the whole text without SSE2.
  for (; at != end; ++at) {
    const auto c = static_cast<uint8_t>(*at);
    if (c < 0x20 || c == '"' || c == '\\') break;
  }
  return at;
}

}  // namespace

void append_json_escaped(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  // Most texts need no escape at all: each run of bytes that needs none goes in whole.
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at != end) {
    const char* run = at;
    at = skip_json_plain(at, end);
    out.append(run, at);
    if (at == end) break;
    // Steps past the byte before the switch, so the next run starts after it whichever case
    // applies.
    const auto c = static_cast<uint8_t>(*at++);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
}

std::string json_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  append_json_escaped(out, text);
  out += '"';
  return out;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The lambdas share `p` and move it past what they accept; after a failure its position no longer
// matters, because the whole check ends. Only the grammar is judged: bytes from 0x80 up are not
// checked as UTF-8, and repeated keys or unpaired surrogate escapes pass.
bool is_json_object(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  auto skip_space = [&] {
    while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  };
  auto digits = [&] {
    const char* start = p;
    while (p != end && *p >= '0' && *p <= '9') ++p;
    return p != start;
  };
  auto hex = [](char c) { return hex_digit_value(c) >= 0; };
  auto string = [&] {  // at the opening quote
    ++p;
    while (p != end) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"') {
        ++p;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        ++p;
        continue;
      }
      if (++p == end) return false;
      switch (*p) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          ++p;
          break;
        case 'u':
          // `p` is at the `u`, so the letter and its four digits need five bytes.
          if (end - p < 5 || !hex(p[1]) || !hex(p[2]) || !hex(p[3]) || !hex(p[4])) return false;
          p += 5;
          break;
        default:
          return false;
      }
    }
    return false;
  };
  auto literal = [&](std::string_view word) {
    // The length is compared first so that the view cannot reach past `end`.
    if (static_cast<size_t>(end - p) < word.size() || std::string_view(p, word.size()) != word) {
      return false;
    }
    p += word.size();
    return true;
  };
  auto number = [&] {
    if (*p == '-') ++p;
    if (p == end) return false;
    // A leading zero ends the integer part. In `01` the `1` is left over, and the main loop
    // rejects it because it is neither a comma nor a closing bracket.
    if (*p == '0') {
      ++p;
    } else if (!digits()) {
      return false;
    }
    if (p != end && *p == '.') {
      ++p;
      if (!digits()) return false;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p != end && (*p == '+' || *p == '-')) ++p;
      if (!digits()) return false;
    }
    return true;
  };

  std::vector<char> open;  // '{' or '[' per level
  skip_space();
  if (p == end || *p != '{') return false;
  // After an opening bracket: a value (or, in an object, a member) or the closing bracket.
  bool first = true;
  ++p;
  open.push_back('{');
  // `first` is true right after an opening bracket, when the closing one may follow at once. After
  // a complete value it is false, and a comma or the closing bracket must come. Once a comma is
  // taken, a value or member is required, so `[1,]` fails.
  for (;;) {
    skip_space();
    if (p == end) return false;
    const char container = open.back();
    if (first && *p == (container == '{' ? '}' : ']')) {
      ++p;
    } else {
      if (!first) {
        if (*p == (container == '{' ? '}' : ']')) {
          ++p;
          open.pop_back();
          if (open.empty()) break;
          // The closed container counts as a finished value of the level around it.
          first = false;
          continue;
        }
        if (*p != ',') return false;
        ++p;
        skip_space();
        if (p == end) return false;
      }
      if (container == '{') {
        if (*p != '"' || !string()) return false;
        skip_space();
        if (p == end || *p != ':') return false;
        ++p;
        skip_space();
        if (p == end) return false;
      }
      first = false;
      if (*p == '{' || *p == '[') {
        // Opens a level in place of a recursive call; the enclosing container resumes once this
        // one is popped.
        open.push_back(*p++);
        first = true;
        continue;
      }
      const bool value = *p == '"'                                 ? string()
                         : *p == 't'                               ? literal("true")
                         : *p == 'f'                               ? literal("false")
                         : *p == 'n'                               ? literal("null")
                         : (*p == '-' || (*p >= '0' && *p <= '9')) ? number()
                                                                   : false;
      if (!value) return false;
      continue;
    }
    // An empty container closed.
    open.pop_back();
    if (open.empty()) break;
    first = false;
  }
  // Only white space may follow the outermost object, so `{} {}` fails.
  skip_space();
  return p == end;
}

bool contains_bytes(std::string_view haystack, std::string_view needle) {
  const size_t m = needle.size();
  const size_t n = haystack.size();
  if (m == 0) return true;
  if (m > n) return false;
  const char* text = haystack.data();
  // From here on `m` is at least 2, so the `m - 2` below cannot wrap around.
  if (m == 1) return memchr(text, needle[0], n) != nullptr;
  size_t at = 0;
#if defined(__SSE2__)
  // Sixteen positions at a time: those where the needle's first and last bytes both stand are
  // compared in full. Source text rarely holds both at the right distance, so this runs at
  // memory speed; a haystack where the pair keeps recurring without a match hands over to
  // memmem once the comparisons have cost as much as the haystack is long, keeping the whole
  // test linear.
  const __m128i first = _mm_set1_epi8(needle.front());
  const __m128i last = _mm_set1_epi8(needle.back());
  size_t budget = n;
  // The second load ends at `at + m - 1 + 16`, which must stay within the text. With n = 20 and m
  // = 3, the block at 0 is tested and positions from 16 on are left to the final search.
  for (; at + m - 1 + 16 <= n; at += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + m - 1));
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (mask != 0) {
      const size_t start = at + static_cast<size_t>(__builtin_ctz(mask));
      // The first and last bytes are known to match, so only those between are compared.
      if (memcmp(text + start + 1, needle.data() + 1, m - 2) == 0) return true;
      // Positions before `start` are already ruled out, so the search can begin there.
      if (budget < m) return memmem(text + start, n - start, needle.data(), m) != nullptr;
      budget -= m;
      // Clears the lowest set bit, moving on to the next candidate.
      mask &= mask - 1;
    }
  }
#endif
  // Covers the start positions no block tested, or all of them without SSE2.
  return memmem(text + at, n - at, needle.data(), m) != nullptr;
}

}  // namespace ostrivel::core
