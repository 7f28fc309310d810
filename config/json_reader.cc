/*
 * Reads JSON step by step: the caller asks peek_kind what comes next, then calls the matching read
 * or begin method, which moves the shared position on. Containers are walked with next_element, or
 * next_key and read_colon, with a fresh Seq for each container that tells whether a comma is due.
 * The first failure is stored with its place and stops further reading, so callers need only pass
 * `false` up. finish() comes last and rejects anything left after the value.
 */
#include "config/json_reader.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "core/text.h"

namespace ostrivel::config {

std::string ReadError::message() const {
  return fmt::format("{} at line {} column {}", text, line, column);
}

std::string JsonNumber::describe() const {
  switch (kind) {
    case Kind::Unsigned:
      return fmt::format("integer `{}`", unsigned_value);
    case Kind::Negative:
      return fmt::format("integer `{}`", negative_value);
    case Kind::Float: {
      // fmt prints the shortest digits that read back as the same double. 1.5 and 1e+20 already
      // hold a character other than a digit or minus and stay as they are.
      std::string number = fmt::format("{}", float_value);
      // A whole number still reads as floating point: 1e3 shows as 1000.0.
      if (number.find_first_not_of("-0123456789") == std::string::npos) number += ".0";
      return fmt::format("floating point `{}`", number);
    }
  }
  return {};
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The found string as the type errors show it: quoted, with quotes, backslashes and control
// characters escaped.
std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

constexpr uint32_t kReplacementChar = 0xFFFD;

}  // namespace

void JsonReader::skip_white_space() {
  while (!at_end()) {
    char c = current();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

// Keeps the first error, since later ones are only its consequences, and returns false so that
// callers can return the call itself. The column is the number of bytes between the line's start
// and `index`, so a failure right after a newline has column 0.
bool JsonReader::fail_at(size_t index, std::string text) {
  if (error_) return false;
  size_t line_start = 0;
  uint32_t line = 1;
  for (size_t i = 0; i < index && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  error_ = ReadError{std::move(text), line, static_cast<uint32_t>(index - line_start)};
  return false;
}

bool JsonReader::fail_here(std::string text) { return fail_at(pos_, std::move(text)); }

// Points at the byte not yet consumed: in `[1 x` the position is 3 and the column 4, that of the
// `x`. At the end of the text it is clamped to the text's length.
bool JsonReader::fail_peek(std::string text) {
  return fail_at(std::min(pos_ + 1, text_.size()), std::move(text));
}

// Consumes white space but nothing of the value, and judges by the first byte alone: `tru` is a
// Bool here and fails in read_bool. Invalid stands for a stored error as well as for an unexpected
// byte.
JsonKind JsonReader::peek_kind() {
  if (error_) return JsonKind::Invalid;
  skip_white_space();
  if (at_end()) return JsonKind::End;
  switch (current()) {
    case 'n':
      return JsonKind::Null;
    case 't':
    case 'f':
      return JsonKind::Bool;
    case '"':
      return JsonKind::String;
    case '[':
      return JsonKind::Array;
    case '{':
      return JsonKind::Object;
    default:
      return current() == '-' || is_digit(current()) ? JsonKind::Number : JsonKind::Invalid;
  }
}

// Does not look past the word: `nullx` reads as null and leaves the `x` for the next call to
// reject.
bool JsonReader::read_literal(std::string_view word) {
  for (char c : word) {
    if (at_end()) return fail_here("EOF while parsing a value");
    if (current() != c) return fail_peek("expected ident");
    ++pos_;
  }
  return true;
}

bool JsonReader::read_null() { return !error_ && read_literal("null"); }

// Needs a preceding peek_kind that returned Bool, as the first byte is read without an end check.
// `out` is set before the word is verified, so it counts only when true is returned.
bool JsonReader::read_bool(bool& out) {
  if (error_) return false;
  out = current() == 't';
  return read_literal(out ? "true" : "false");
}

// Checks the JSON grammar first, then picks the narrowest form: Unsigned, Negative, or Float for
// fractions, exponents and integers outside the 64-bit ranges. So 18446744073709551616 (2^64) is
// accepted as a Float.
bool JsonReader::read_number(JsonNumber& out) {
  if (error_) return false;
  const size_t start = pos_;
  const bool negative = current() == '-';
  if (negative) ++pos_;
  auto digits = [&] {
    while (!at_end() && is_digit(current())) ++pos_;
  };
  auto need_digit = [&]() -> bool {
    if (at_end()) return fail_here("EOF while parsing a value");
    if (!is_digit(current())) return fail_peek("invalid number");
    return true;
  };
  if (!need_digit()) return false;
  // A leading zero must stand alone, so `0` and `0.5` pass and `01` fails.
  if (current() == '0') {
    ++pos_;
    if (!at_end() && is_digit(current())) return fail_peek("invalid number");
  } else {
    digits();
  }
  const size_t integer_end = pos_;
  bool is_float = false;
  if (!at_end() && current() == '.') {
    ++pos_;
    if (!need_digit()) return false;
    digits();
    is_float = true;
  }
  if (!at_end() && (current() == 'e' || current() == 'E')) {
    ++pos_;
    if (!at_end() && (current() == '+' || current() == '-')) ++pos_;
    if (!need_digit()) return false;
    digits();
    is_float = true;
  }
  if (!is_float) {
    uint64_t magnitude = 0;
    bool fits = true;
    for (size_t i = start + (negative ? 1 : 0); i < integer_end; ++i) {
      const uint64_t d = static_cast<uint64_t>(text_[i] - '0');
      // Tests before multiplying, because unsigned overflow would wrap silently. At magnitude
      // 1844674407370955161 a digit 5 still fits and gives UINT64_MAX, while a 6 does not.
      if (magnitude > (UINT64_MAX - d) / 10) {
        fits = false;
        break;
      }
      magnitude = magnitude * 10 + d;
    }
    // `-0` ends up here as Unsigned 0, so Negative values are always below zero.
    if (fits && (!negative || magnitude == 0)) {
      out = JsonNumber{JsonNumber::Kind::Unsigned, magnitude, 0, 0};
      return true;
    }
    if (fits && magnitude <= (uint64_t{1} << 63)) {
      // 2^63 has no positive int64_t, so the lowest value is named directly instead of being cast
      // and negated.
      const int64_t value =
          magnitude == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(magnitude);
      out = JsonNumber{JsonNumber::Kind::Negative, 0, value, 0};
      return true;
    }
  }
  // strtod needs a terminated string, which a view into the text does not provide.
  const std::string lexeme(text_.substr(start, pos_ - start));
  errno = 0;
  const double value = std::strtod(lexeme.c_str(), nullptr);
  // Overflow is told by the infinite result: 1e400 is rejected, while 1e-400 underflows and is
  // accepted.
  if (std::isinf(value)) return fail_here("number out of range");
  out = JsonNumber{JsonNumber::Kind::Float, 0, 0, value};
  return true;
}

// Takes exactly four digits, most significant first: `00e9` gives 0xE9. On a bad digit the
// position stays on it, so the error points there.
bool JsonReader::read_hex4(uint32_t& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) return fail_here("EOF while parsing a string");
    const int v = core::hex_digit_value(current());
    if (v < 0) return fail_peek("invalid escape");
    ++pos_;
    out = out * 16 + static_cast<uint32_t>(v);
  }
  return true;
}

// Expects the position on the opening quote. `out` is cleared first, so callers may reuse one
// string, and after a failure it can hold a partial text.
bool JsonReader::read_string(std::string& out) {
  if (error_) return false;
  out.clear();
  ++pos_;  // the opening quote
  for (;;) {
    if (at_end()) return fail_here("EOF while parsing a string");
    const char c = current();
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      // Steps over the byte first so that the reported column includes it.
      ++pos_;
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c != '\\') {
      // Copy a run of plain bytes; a run ends only at ASCII bytes, so it never splits a
      // well-formed sequence.
      const size_t run_start = pos_;
      while (!at_end() && current() != '"' && current() != '\\' &&
             static_cast<unsigned char>(current()) >= 0x20) {
        ++pos_;
      }
      const std::string_view run = text_.substr(run_start, pos_ - run_start);
      // Validity is checked for the whole run, so the error is placed at the run's end and not at
      // the bad byte.
      if (!core::is_valid_utf8(run)) return fail_here("invalid unicode code point");
      out += run;
      continue;
    }
    ++pos_;
    if (at_end()) return fail_here("EOF while parsing a string");
    const char e = current();
    ++pos_;
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        uint32_t cp;
        if (!read_hex4(cp)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // Texts leave the reader as valid UTF-8: an unpaired surrogate becomes U+FFFD.
          uint32_t low = 0;
          bool paired = pos_ + 6 <= text_.size() && text_[pos_] == '\\' && text_[pos_ + 1] == 'u';
          for (size_t k = 0; paired && k < 4; ++k) {
            const int v = core::hex_digit_value(text_[pos_ + 2 + k]);
            paired = v >= 0;
            // With a bad digit this value is meaningless, but `paired` is then false and it is not
            // used.
            low = low * 16 + static_cast<uint32_t>(v);
          }
          paired = paired && low >= 0xDC00 && low <= 0xDFFF;
          if (paired) pos_ += 6;
          cp = paired ? 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00) : kReplacementChar;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          cp = kReplacementChar;
        }
        core::append_utf8(out, cp);
        break;
      }
      default:
        // Goes back onto the unknown letter, because fail_peek counts one byte past the position.
        --pos_;
        return fail_peek("invalid escape");
    }
  }
}

// At most kMaxDepth - 1 containers can be open at once, which also bounds the recursion of
// skip_value. The depth is given back where the closing bracket is consumed, in next_element,
// end_array or next_key.
bool JsonReader::enter() {
  if (depth_ + 1 >= kMaxDepth) return fail_peek("recursion limit exceeded");
  ++depth_;
  ++pos_;
  return true;
}

// The bracket itself is not checked here; peek_kind must have returned Array, or Object for
// begin_object.
bool JsonReader::begin_array() { return !error_ && enter(); }

bool JsonReader::begin_object() { return !error_ && enter(); }

// Sets `more` to true with the position before an element, which the caller must consume before
// the next call, or to false once the `]` is consumed.
bool JsonReader::next_element(Seq& seq, bool& more) {
  if (error_) return false;
  skip_white_space();
  if (at_end()) return fail_here("EOF while parsing a list");
  if (current() == ']') {
    ++pos_;
    --depth_;
    more = false;
    return true;
  }
  if (!seq.first) {
    if (current() != ',') return fail_peek("expected `,` or `]`");
    ++pos_;
    skip_white_space();
    // The end of the text right after a comma is not reported here; the read of the element finds
    // it.
    if (!at_end() && current() == ']') return fail_peek("trailing comma");
  }
  seq.first = false;
  more = true;
  return true;
}

// For a caller that has taken all the elements it wants: the list must close now. A further
// element fails as "trailing characters", with or without a comma before it.
bool JsonReader::end_array() {
  if (error_) return false;
  skip_white_space();
  if (at_end()) return fail_here("EOF while parsing a list");
  if (current() == ']') {
    ++pos_;
    --depth_;
    return true;
  }
  if (current() == ',') {
    ++pos_;
    skip_white_space();
    if (!at_end() && current() == ']') return fail_peek("trailing comma");
  }
  return fail_peek("trailing characters");
}

// Works like next_element but also reads the key. The colon is left to read_colon, which must come
// before the value is read.
bool JsonReader::next_key(Seq& seq, bool& more, std::string& key) {
  if (error_) return false;
  skip_white_space();
  if (at_end()) return fail_here("EOF while parsing an object");
  if (current() == '}') {
    ++pos_;
    --depth_;
    more = false;
    return true;
  }
  if (!seq.first) {
    if (current() != ',') return fail_peek("expected `,` or `}`");
    ++pos_;
    skip_white_space();
    // Checked here because the quote test below reads the current byte.
    if (at_end()) return fail_here("EOF while parsing a value");
    if (current() == '}') return fail_peek("trailing comma");
  }
  if (current() != '"') return fail_peek("key must be a string");
  seq.first = false;
  more = true;
  return read_string(key);
}

bool JsonReader::read_colon() {
  if (error_) return false;
  skip_white_space();
  if (at_end()) return fail_here("EOF while parsing an object");
  if (current() != ':') return fail_peek("expected `:`");
  ++pos_;
  return true;
}

// Reads the value in full and drops it, so a syntax error inside an ignored value still fails the
// document.
bool JsonReader::skip_value() {
  std::string scratch;
  switch (peek_kind()) {
    case JsonKind::Null:
      return read_null();
    case JsonKind::Bool: {
      bool b;
      return read_bool(b);
    }
    case JsonKind::Number: {
      JsonNumber n;
      return read_number(n);
    }
    case JsonKind::String:
      return read_string(scratch);
    case JsonKind::Array: {
      if (!begin_array()) return false;
      // A new Seq for each nesting level, as an inner list must not change the comma state of the
      // outer one.
      Seq seq;
      for (bool more = true;;) {
        if (!next_element(seq, more)) return false;
        if (!more) return true;
        if (!skip_value()) return false;
      }
    }
    case JsonKind::Object: {
      if (!begin_object()) return false;
      Seq seq;
      for (bool more = true;;) {
        if (!next_key(seq, more, scratch)) return false;
        if (!more) return true;
        if (!read_colon() || !skip_value()) return false;
      }
    }
    case JsonKind::End:
      return fail_here("EOF while parsing a value");
    case JsonKind::Invalid:
      // Invalid may mean an error already stored, which is kept; otherwise the unexpected byte is
      // reported.
      return error_ ? false : fail_peek("expected value");
  }
  return false;
}

// Returns false on every path. Scalars are read in full first, so a malformed one reports its own
// syntax error and the position lies behind the value; arrays and objects are named without being
// entered, which leaves the position on the bracket.
bool JsonReader::fail_invalid_type(std::string_view expected) {
  std::string found;
  switch (peek_kind()) {
    case JsonKind::Null:
      if (!read_null()) return false;
      found = "null";
      break;
    case JsonKind::Bool: {
      bool b;
      if (!read_bool(b)) return false;
      found = fmt::format("boolean `{}`", b);
      break;
    }
    case JsonKind::Number: {
      JsonNumber n;
      if (!read_number(n)) return false;
      found = n.describe();
      break;
    }
    case JsonKind::String: {
      std::string s;
      if (!read_string(s)) return false;
      found = describe_string(s);
      break;
    }
    case JsonKind::Array:
      found = "sequence";
      break;
    case JsonKind::Object:
      found = "map";
      break;
    case JsonKind::End:
    case JsonKind::Invalid:
      // There is no value to name, so skip_value reports the syntax error or keeps the stored one.
      return skip_value();
  }
  return fail_here(fmt::format("invalid type: {}, expected {}", found, expected));
}

// To be called after the top-level value; `{} x` fails here, while trailing white space is
// accepted.
bool JsonReader::finish() {
  if (error_) return false;
  skip_white_space();
  if (!at_end()) return fail_peek("trailing characters");
  return true;
}

}  // namespace ostrivel::config
