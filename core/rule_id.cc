/*
 * Parses, checks, orders and prints rule ids of the form namespace/name, and words the errors.
 * parse_rule_id splits the text at its slash and hands both halves to validate_id_segment, which
 * reports the first rule a segment breaks. The resulting RuleIdError carries the strings that
 * message() needs.
 */
#include "core/rule_id.h"

#include <fmt/format.h>

#include <algorithm>

namespace ostrivel::core {

std::string RuleId::str() const { return namespace_ + "/" + name; }

// Comparing field by field differs from comparing str(): "a/x" sorts before "a-b/x" here, though
// "-" is less than "/" as a byte.
std::strong_ordering operator<=>(const RuleId& a, const RuleId& b) {
  if (int c = a.namespace_.compare(b.namespace_); c != 0) return c <=> 0;
  return a.name.compare(b.name) <=> 0;
}

std::string RuleIdError::message() const {
  switch (kind) {
    case Kind::MissingNamespace:
      return fmt::format(
          "rule ID `{0}` has no namespace: write `ostrivel/{0}` for a built-in rule or `local/{0}` "
          "for one defined in this project",
          id);
    case Kind::ExtraSlash:
      return fmt::format("rule ID `{}` contains more than one `/`", id);
    case Kind::InvalidNamespace:
      return fmt::format("invalid rule namespace `{}` in `{}`: {}", segment, id, reason);
    case Kind::EmptyName:
      return fmt::format("rule ID `{}` has an empty name", id);
    case Kind::InvalidName:
      return fmt::format("invalid rule name `{}` in `{}`: {}", segment, id, reason);
  }
  return {};
}

namespace {

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

Result<void, RuleIdError> validate_id_segment(std::string_view segment, std::string_view id) {
  using Kind = RuleIdError::Kind;
  auto invalid = [&](const char* reason) {
    return Unexpected(
        RuleIdError{Kind::InvalidName, std::string(id), std::string(segment), reason});
  };
  // Must come first, since front() and back() below need a non-empty segment.
  if (segment.empty()) return Unexpected(RuleIdError{Kind::EmptyName, std::string(id), {}, {}});
  auto any = [&](auto pred) { return std::any_of(segment.begin(), segment.end(), pred); };
  // Without the cast, a signed char would make bytes from 0x80 up negative and the test would miss
  // them.
  if (any([](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return invalid("only ASCII letters, digits and hyphens are allowed");
  // Runs before the general character check so that "Ab_" is told to be lowercase first.
  if (any([](char c) { return c >= 'A' && c <= 'Z'; })) return invalid("must be lowercase");
  if (any([](char c) { return !is_lower_or_digit(c) && c != '-'; }))
    return invalid("only lowercase letters, digits and hyphens are allowed");
  if (segment.front() == '-' || segment.back() == '-')
    return invalid("must not start or end with a hyphen");
  if (segment.find("--") != std::string_view::npos)
    return invalid("must not contain consecutive hyphens");
  return Ok{};
}

Result<RuleId, RuleIdError> parse_rule_id(std::string_view text) {
  using Kind = RuleIdError::Kind;
  auto fail = [&](Kind kind) { return Unexpected(RuleIdError{kind, std::string(text), {}, {}}); };
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return fail(Kind::MissingNamespace);
  std::string_view ns = text.substr(0, slash);
  std::string_view name = text.substr(slash + 1);
  // Checked before the empty namespace, so "/a/b" reports the extra slash and "/a" the missing
  // namespace.
  if (name.find('/') != std::string_view::npos) return fail(Kind::ExtraSlash);
  if (ns.empty()) return fail(Kind::MissingNamespace);
  if (auto r = validate_id_segment(ns, text); !r) {
    RuleIdError e = std::move(r).error();
    // The validator labels a bad segment as a name. The namespace is known to be non-empty here,
    // so EmptyName cannot be overwritten.
    e.kind = Kind::InvalidNamespace;
    return Unexpected(std::move(e));
  }
  if (auto r = validate_id_segment(name, text); !r) return Unexpected(std::move(r).error());
  return RuleId{std::string(ns), std::string(name)};
}

}  // namespace ostrivel::core
