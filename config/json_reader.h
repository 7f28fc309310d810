#pragma once
/// A strict, position-tracking JSON pull reader for the evaluated config's text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrivel::config {

/// A reading failure: the reader's message and where it stopped.
struct ReadError {
  std::string text;     ///< the message, without position
  uint32_t line = 1;    ///< 1-based
  uint32_t column = 0;  ///< bytes of the line consumed when the problem was noticed

  /// "{text} at line {line} column {column}".
  std::string message() const;
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

/// A JSON number as written: a non-negative integer that fits 64 bits, a negative integer that
/// fits 64 bits signed, or anything else (fraction, exponent, too large) as a double.
struct JsonNumber {
  enum class Kind { Unsigned, Negative, Float };
  Kind kind = Kind::Unsigned;
  uint64_t unsigned_value = 0;
  int64_t negative_value = 0;
  double float_value = 0;

  /// "integer `{}`" or "floating point `{}`".
  std::string describe() const;
};

/// What the next value is, judged by its first byte.
enum class JsonKind { Null, Bool, Number, String, Array, Object, End, Invalid };

/// Reads one JSON text front to back. Every operation returns false once a failure has been
/// recorded; the first failure is kept. Arrays and objects may nest up to 127 deep.
class JsonReader {
 public:
  /// Progress through one array or object.
  struct Seq {
    bool first = true;
  };

  static constexpr int kMaxDepth = 128;

  explicit JsonReader(std::string_view text) : text_(text) {}

  bool failed() const { return error_.has_value(); }
  const std::optional<ReadError>& error() const { return error_; }

  /// Skips white space and tells what the next value is; consumes nothing else.
  JsonKind peek_kind();

  bool read_null();
  bool read_bool(bool& out);
  bool read_number(JsonNumber& out);
  bool read_string(std::string& out);

  /// Consumes "[" (checking the nesting limit).
  bool begin_array();
  /// Moves to the next element, or consumes "]" and sets `more` to false.
  bool next_element(Seq& seq, bool& more);
  /// After the last element a record can hold: consumes "]" or fails with
  /// "trailing characters".
  bool end_array();

  /// Consumes "{" (checking the nesting limit).
  bool begin_object();
  /// Reads the next member name, or consumes "}" and sets `more` to false. The ":" is left for
  /// `read_colon`, so a caller can refuse the name first.
  bool next_key(Seq& seq, bool& more, std::string& key);
  bool read_colon();

  /// Reads and drops one well-formed value of any kind.
  bool skip_value();

  /// Fails with "invalid type: {found}, expected {expected}"; a scalar found is consumed first,
  /// so the position lies just past it; an array or object is described from its bracket.
  bool fail_invalid_type(std::string_view expected);
  /// Fails at the bytes consumed so far.
  bool fail_here(std::string text);
  /// Fails at the next byte.
  bool fail_peek(std::string text);

  /// Accepts only white space after the value.
  bool finish();

 private:
  void skip_white_space();
  bool at_end() const { return pos_ >= text_.size(); }
  char current() const { return text_[pos_]; }
  bool fail_at(size_t index, std::string text);
  bool read_literal(std::string_view word);
  bool read_hex4(uint32_t& out);
  bool enter();

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
  std::optional<ReadError> error_;
};

}  // namespace ostrivel::config
