#pragma once
/// Text helpers shared by every layer: UTF-8 decoding and encoding, trimming, lowercasing, cutting
/// and JSON string escaping.

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrivel::core {

/// Whether `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

/// Appends the UTF-8 encoding of the code point `c` (at most U+10FFFF; a surrogate is encoded as
/// its three bytes, which are not well-formed UTF-8).
void append_utf8(std::string& out, char32_t c);

/// One character of well-formed UTF-8: its code point and the length of its encoding in bytes.
struct Utf8Char {
  char32_t code_point;
  size_t length;
  bool operator==(const Utf8Char&) const = default;
};

/// The character whose encoding starts at byte `i` of `text`. `text` must be well-formed UTF-8
/// (as `decode_utf8_lossy` leaves every text) and `i` the start of a character in it.
Utf8Char decode_utf8_at(std::string_view text, size_t i);

/// Lossy UTF-8 decoding: each maximal ill-formed subsequence becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view text);

/// Whether a code point has the Unicode White_Space property (25 code points).
bool is_white_space(char32_t c);

/// `text` without leading and trailing Unicode White_Space. `text` must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

/// ASCII-only lowercasing: "A" to "Z" become "a" to "z", every other byte stays.
std::string ascii_lowercase(std::string_view text);

/// The longest prefix of `text` of at most `max_bytes` bytes that ends on a UTF-8 character
/// boundary. `text` must be valid UTF-8.
std::string_view cut_at_char_boundary(std::string_view text, size_t max_bytes);

/// Host-function error messages are cut to this many bytes.
inline constexpr size_t kMaxMessageBytes = 255;

/// Appends `text` escaped for the inside of a JSON string: `"` and `\` get a backslash,
/// U+0008, U+0009, U+000A, U+000C and U+000D become \b \t \n \f \r, every other control
/// character below U+0020 becomes \u00XX in lower-case hex; everything else is kept.
void append_json_escaped(std::string& out, std::string_view text);

/// `text` as a JSON string literal, quotes included.
std::string json_quote(std::string_view text);

/// The value of the hexadecimal digit `c` (either case), or -1 when it is none.
int hex_digit_value(char c);

/// Whether `text` is one JSON value that is an object (RFC 8259, white space around it allowed),
/// as a stored fact's text must be. Nesting is followed with an explicit stack, so no depth
/// overflows the calling thread's.
bool is_json_object(std::string_view text);

/// Whether `needle` occurs in `haystack` as a byte substring (an empty needle always does).
/// Linear in the haystack's length whatever both hold.
bool contains_bytes(std::string_view haystack, std::string_view needle);

}  // namespace ostrivel::core
