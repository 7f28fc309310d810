/*
 * Builds config errors through one factory per kind and turns them, and lists of rule card faults,
 * into the text a user reads. Three factories store index 0, which message() leaves out of their
 * texts. Both switches name every enumerator and have no default, so the empty return after them
 * is reached only by a value outside the enum.
 */
#include "config/config_error.h"

#include <fmt/format.h>

namespace ostrivel::config {

ConfigError ConfigError::load(std::string path, std::string detail) {
  return {Kind::Load, std::move(path), std::move(detail), 0};
}

ConfigError ConfigError::evaluate(std::string path, std::string detail) {
  return {Kind::Evaluate, std::move(path), std::move(detail), 0};
}

ConfigError ConfigError::invalid(std::string path, std::string detail) {
  return {Kind::Invalid, std::move(path), std::move(detail), 0};
}

// The index comes before the detail in the parameters but last in the initialiser, which must
// follow the field order of the struct.
ConfigError ConfigError::invalid_rule(std::string path, uint64_t index, std::string detail) {
  return {Kind::InvalidRule, std::move(path), std::move(detail), index};
}

std::string ConfigError::message() const {
  switch (kind) {
    case Kind::Load:
      return fmt::format("cannot load config `{}`: {}", path, detail);
    case Kind::Evaluate:
      return fmt::format("config `{}` failed to evaluate\n{}", path, detail);
    case Kind::Invalid:
      return fmt::format("config `{}` is not valid: {}", path, detail);
    case Kind::InvalidRule:
      return fmt::format("rule {} in `{}` is not valid: {}", index, path, detail);
  }
  return {};
}

std::string_view card_error_name(CardError error) {
  switch (error) {
    case CardError::EmptyMessage:
      return "EmptyMessage";
    case CardError::EmptyRemediation:
      return "EmptyRemediation";
    case CardError::EmptyExample:
      return "EmptyExample";
    case CardError::IdenticalExamples:
      return "IdenticalExamples";
  }
  return {};
}

// The separator goes in front of every name but the first, so an empty span gives "[]" and no list
// ends in a comma.
std::string fmt_card_errors(std::span<const CardError> errors) {
  std::string out = "[";
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) out += ", ";
    out += card_error_name(errors[i]);
  }
  out += "]";
  return out;
}

}  // namespace ostrivel::config
