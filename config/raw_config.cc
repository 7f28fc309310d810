/*
 * Turns the prelude's JSON text into a RawConfig by recursive descent over JsonReader, with a
 * function for each record or value shape. These functions peek at the next value's kind, report a
 * wrong one through the reader, and otherwise fill their output in place. Records go through two
 * shared helpers, for the object form and the array form, which call back with a field's index, so
 * the order of a name table and its callback must agree. A false return unwinds the descent while
 * the reader keeps the first failure, which read_raw_config finally returns.
 */
#include "config/raw_config.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>

namespace ostrivel::config {

namespace {

using Kind = JsonKind;

// Reads an object's members: `read(i)` reads the value of the known member `fields[i]`;
// unknown members are skipped; `seen` collects one bit per known member.
template <typename F>
bool read_members(JsonReader& r, std::span<const std::string_view> fields, uint32_t& seen,
                  F&& read) {
  // Callers start `seen` at zero and may test it afterwards for required members. Its 32 bits
  // limit a record to 32 known names.
  if (!r.begin_object()) return false;
  JsonReader::Seq seq;
  std::string key;
  for (;;) {
    bool more = false;
    if (!r.next_key(seq, more, key)) return false;
    if (!more) return true;
    const auto it = std::find(fields.begin(), fields.end(), key);
    if (it == fields.end()) {
      // An unknown member's value is dropped but must still be well-formed. Repeats of an unknown
      // name go unnoticed, as it has no bit in `seen`.
      if (!r.read_colon() || !r.skip_value()) return false;
      continue;
    }
    const auto i = static_cast<size_t>(it - fields.begin());
    // Checked before the colon is read, so the reported position lies just past the repeated name.
    // Without this test the later value would silently replace the earlier one.
    if (seen & (1u << i)) return r.fail_here(fmt::format("duplicate field `{}`", key));
    seen |= 1u << i;
    if (!r.read_colon() || !read(i)) return false;
  }
}

// Reads a record written as an array of its fields in declaration order; the first
// `required` elements must be present.
template <typename F>
bool read_elements(JsonReader& r, size_t fields, size_t required, std::string_view expecting,
                   F&& read) {
  if (!r.begin_array()) return false;
  JsonReader::Seq seq;
  // For timeouts written as [5], i = 0 reads the 5 and i = 1 finds the closing bracket. As 1 is
  // below the required 2, the message is "invalid length 1, expected struct RawTimeouts with 2
  // elements".
  for (size_t i = 0; i < fields; ++i) {
    bool more = false;
    if (!r.next_element(seq, more)) return false;
    if (!more) {
      if (i < required) {
        return r.fail_here(fmt::format("invalid length {}, expected {}", i, expecting));
      }
      // next_element has already consumed the closing bracket on this path, so end_array must not
      // run as well.
      return true;
    }
    if (!read(i)) return false;
  }
  // All fields are read but the bracket is still ahead; a further element fails here as trailing
  // characters.
  return r.end_array();
}

bool read_text(JsonReader& r, std::string& out) {
  if (r.peek_kind() != Kind::String) return r.fail_invalid_type("a string");
  return r.read_string(out);
}

// Null gives an empty optional, while "" gives an engaged one holding an empty text, so the two
// stay distinguishable.
bool read_optional_text(JsonReader& r, std::optional<std::string>& out) {
  switch (r.peek_kind()) {
    case Kind::Null:
      out.reset();
      return r.read_null();
    case Kind::String:
      out.emplace();
      return r.read_string(*out);
    default:
      return r.fail_invalid_type("a string");
  }
}

// The number is consumed before it is judged, so a refusal is placed just past it. A negative
// integer such as -5 is an invalid value; a fraction, or an integer too large for 64 bits, arrives
// as Float and is an invalid type. Zero is accepted.
bool read_optional_millis(JsonReader& r, std::optional<uint64_t>& out) {
  switch (r.peek_kind()) {
    case Kind::Null:
      out.reset();
      return r.read_null();
    case Kind::Number: {
      JsonNumber n;
      if (!r.read_number(n)) return false;
      switch (n.kind) {
        case JsonNumber::Kind::Unsigned:
          out = n.unsigned_value;
          return true;
        case JsonNumber::Kind::Negative:
          return r.fail_here(fmt::format("invalid value: {}, expected u64", n.describe()));
        case JsonNumber::Kind::Float:
          return r.fail_here(fmt::format("invalid type: {}, expected u64", n.describe()));
      }
      return false;
    }
    default:
      return r.fail_invalid_type("u64");
  }
}

bool read_bool(JsonReader& r, bool& out) {
  if (r.peek_kind() != Kind::Bool) return r.fail_invalid_type("a boolean");
  return r.read_bool(out);
}

// Null is refused here, unlike in the optional readers, and so is a single text in place of a
// list. An empty array gives an empty list.
bool read_text_list(JsonReader& r, std::vector<std::string>& out) {
  if (r.peek_kind() != Kind::Array) return r.fail_invalid_type("a sequence");
  if (!r.begin_array()) return false;
  out.clear();
  JsonReader::Seq seq;
  for (;;) {
    bool more = false;
    if (!r.next_element(seq, more)) return false;
    if (!more) return true;
    if (!read_text(r, out.emplace_back())) return false;
  }
}

// A repeated key keeps its last value, where read_members would refuse it. The std::map sorts the
// keys, so their order in the JSON is lost.
bool read_text_map(JsonReader& r, std::map<std::string, std::string>& out) {
  if (r.peek_kind() != Kind::Object) return r.fail_invalid_type("a map");
  if (!r.begin_object()) return false;
  out.clear();
  JsonReader::Seq seq;
  std::string key;
  for (;;) {
    bool more = false;
    if (!r.next_key(seq, more, key)) return false;
    if (!more) return true;
    std::string value;
    if (!r.read_colon() || !read_text(r, value)) return false;
    out[key] = std::move(value);
  }
}

bool read_timeouts(JsonReader& r, RawTimeouts& out) {
  out = {};
  auto field = [&](size_t i) { return read_optional_millis(r, i == 0 ? out.rule : out.global); };
  static constexpr std::array<std::string_view, 2> kFields = {"rule", "global"};
  uint32_t seen = 0;
  switch (r.peek_kind()) {
    case Kind::Object:
      return read_members(r, kFields, seen, field);
    case Kind::Array:
      // The array form needs both elements, though either may be null; in the object form either
      // may simply be absent.
      return read_elements(r, 2, 2, "struct RawTimeouts with 2 elements", field);
    default:
      return r.fail_invalid_type("struct RawTimeouts");
  }
}

bool read_examples(JsonReader& r, std::optional<RawExamples>& out) {
  // Peeking consumes only white space, so the kind found here still holds for the switch after
  // `out` has been filled.
  const Kind kind = r.peek_kind();
  if (kind == Kind::Null) {
    out.reset();
    return r.read_null();
  }
  // `field` writes through this reference, so `out` must stay engaged until reading ends.
  RawExamples& e = out.emplace();
  auto field = [&](size_t i) { return read_optional_text(r, i == 0 ? e.bad : e.good); };
  static constexpr std::array<std::string_view, 2> kFields = {"bad", "good"};
  uint32_t seen = 0;
  switch (kind) {
    case Kind::Object:
      return read_members(r, kFields, seen, field);
    case Kind::Array:
      return read_elements(r, 2, 2, "struct RawExamples with 2 elements", field);
    default:
      return r.fail_invalid_type("struct RawExamples");
  }
}

// Each part of a card may be null or, in the object form, absent. Whether a card is complete is
// not judged at this stage.
bool read_card(JsonReader& r, std::optional<RawCard>& out) {
  const Kind kind = r.peek_kind();
  if (kind == Kind::Null) {
    out.reset();
    return r.read_null();
  }
  RawCard& c = out.emplace();
  auto field = [&](size_t i) {
    switch (i) {
      case 0:
        return read_optional_text(r, c.message);
      case 1:
        return read_optional_text(r, c.remediation);
      // Stands for index 2 alone, since both forms are limited to three fields. A field added
      // without its own case would be read as examples.
      default:
        return read_examples(r, c.examples);
    }
  };
  static constexpr std::array<std::string_view, 3> kFields = {"message", "remediation", "examples"};
  uint32_t seen = 0;
  switch (kind) {
    case Kind::Object:
      return read_members(r, kFields, seen, field);
    case Kind::Array:
      return read_elements(r, 3, 3, "struct RawCard with 3 elements", field);
    default:
      return r.fail_invalid_type("struct RawCard");
  }
}

bool read_gates(JsonReader& r, Gates& out) {
  out = {};
  // Matched by position with the names in kFields: index 1, for example, ties `pathNotMatches` to
  // path_not_matches. Reordering one list without the other would swap gates without any error.
  std::array<std::vector<std::string>*, 4> lists = {&out.path_matches, &out.path_not_matches,
                                                    &out.file_contains, &out.file_not_contains};
  auto field = [&](size_t i) { return read_text_list(r, *lists[i]); };
  static constexpr std::array<std::string_view, 4> kFields = {"pathMatches", "pathNotMatches",
                                                              "fileContains", "fileNotContains"};
  uint32_t seen = 0;
  switch (r.peek_kind()) {
    case Kind::Object:
      return read_members(r, kFields, seen, field);
    case Kind::Array:
      // With no required elements, a shorter array is accepted and the lists it does not reach
      // stay empty; [] gives no gates at all.
      return read_elements(r, 4, 0, "struct Gates with 4 elements", field);
    default:
      return r.fail_invalid_type("struct Gates");
  }
}

constexpr std::string_view kNoLanguageForm =
    "data did not match any variant of untagged enum RawLanguages";

// Accepts null, one name or an array of names. The single name is stored as a text and not as a
// list of one, and an empty array is stored as an empty list, which differs from null.
bool read_languages(JsonReader& r, std::optional<RawLanguages>& out) {
  switch (r.peek_kind()) {
    case Kind::Null:
      out.reset();
      return r.read_null();
    case Kind::String: {
      std::string name;
      if (!r.read_string(name)) return false;
      out = std::move(name);
      return true;
    }
    case Kind::Array: {
      // The whole value is read before the form is judged, so a malformed value reports its
      // own syntax error first.
      if (!r.begin_array()) return false;
      std::vector<std::string> names;
      bool all_texts = true;
      JsonReader::Seq seq;
      for (;;) {
        bool more = false;
        if (!r.next_element(seq, more)) return false;
        if (!more) break;
        // After the first element that is not a text, the rest are only checked for syntax. In
        // ["a", 5, "b"], the 5 clears all_texts and "b" is skipped too; the refusal is then placed
        // past the closing bracket.
        if (all_texts && r.peek_kind() == Kind::String) {
          if (!r.read_string(names.emplace_back())) return false;
        } else {
          all_texts = false;
          if (!r.skip_value()) return false;
        }
      }
      if (!all_texts) return r.fail_here(std::string(kNoLanguageForm));
      out = std::move(names);
      return true;
    }
    default:
      // A number, boolean or object is consumed whole before being refused, so broken syntax
      // inside it is reported in place of the form message.
      if (!r.skip_value()) return false;
      return r.fail_here(std::string(kNoLanguageForm));
  }
}

// Only the object form is accepted for a rule, so null or an array fails at once.
bool read_rule(JsonReader& r, RawRule& out) {
  if (r.peek_kind() != Kind::Object) return r.fail_invalid_type("struct RawRule");
  static constexpr std::array<std::string_view, 9> kFields = {
      "id", "language", "severity", "card", "query", "gates", "timeout", "has_check", "has_reduce"};
  auto field = [&](size_t i) {
    switch (i) {
      case 0:
        return read_optional_text(r, out.id);
      case 1:
        return read_languages(r, out.language);
      case 2:
        return read_optional_text(r, out.severity);
      case 3:
        return read_card(r, out.card);
      case 4:
        return read_optional_text(r, out.query);
      case 5:
        return read_gates(r, out.gates);
      case 6:
        return read_optional_millis(r, out.timeout);
      case 7:
        return read_bool(r, out.has_check);
      default:
        return read_bool(r, out.has_reduce);
    }
  };
  uint32_t seen = 0;
  if (!read_members(r, kFields, seen, field)) return false;
  // Bits 7 and 8 are the places of `has_check` and `has_reduce` in kFields, and must change if the
  // names move. {"has_check":true} leaves `seen` at 128, so bit 8 is clear and `has_reduce` is
  // reported missing. The other seven members may be absent.
  if (!(seen & (1u << 7))) return r.fail_here("missing field `has_check`");
  if (!(seen & (1u << 8))) return r.fail_here("missing field `has_reduce`");
  return true;
}

bool read_rules(JsonReader& r, std::vector<RawRule>& out) {
  if (r.peek_kind() != Kind::Array) return r.fail_invalid_type("a sequence");
  if (!r.begin_array()) return false;
  out.clear();
  JsonReader::Seq seq;
  for (;;) {
    bool more = false;
    if (!r.next_element(seq, more)) return false;
    if (!more) return true;
    // The rule is appended before it is read, so a failure leaves a half-filled one at the end;
    // read_raw_config then returns the error and drops the whole record.
    if (!read_rule(r, out.emplace_back())) return false;
  }
}

bool read_config(JsonReader& r, RawConfig& out) {
  static constexpr std::array<std::string_view, 6> kFields = {"include",  "exclude",  "namespaces",
                                                              "severity", "timeouts", "rules"};
  auto field = [&](size_t i) {
    switch (i) {
      case 0:
        return read_text_list(r, out.include);
      case 1:
        return read_text_list(r, out.exclude);
      case 2:
        return read_text_list(r, out.namespaces);
      case 3:
        return read_text_map(r, out.severity);
      case 4:
        return read_timeouts(r, out.timeouts);
      default:
        return read_rules(r, out.rules);
    }
  };
  // Needed here only to catch duplicates: no member is required, so {} reads successfully.
  uint32_t seen = 0;
  return read_members(r, kFields, seen, field);
}

}  // namespace

// Has three outcomes: a ReadError, an empty optional when the text is null, or a filled record.
// load_config relies on the empty optional to tell the user that the default export is not an
// object.
Result<std::optional<RawConfig>, ReadError> read_raw_config(std::string_view json) {
  JsonReader r(json);
  std::optional<RawConfig> config;
  switch (r.peek_kind()) {
    case Kind::Null:
      r.read_null();
      break;
    case Kind::Object:
      // The result can be ignored, because a failure stays recorded in the reader and is tested
      // once after the switch.
      read_config(r, config.emplace());
      break;
    default:
      r.fail_invalid_type("struct RawConfig");
  }
  // Refuses anything but white space after the value. It also runs after an earlier failure, which
  // is harmless since the reader keeps the first one.
  r.finish();
  if (r.failed()) return Unexpected(*r.error());
  return config;
}

}  // namespace ostrivel::config
