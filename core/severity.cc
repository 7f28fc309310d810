/*
 * Turns severities into their words and back by comparing whole strings. A text that matches none
 * is copied into `UnknownSeverity`, so its message can quote it after the input is gone.
 */
#include "core/severity.h"

#include <fmt/format.h>

namespace ostrivel::core {

std::string_view severity_name(Severity severity) {
  switch (severity) {
    case Severity::Warn:
      return "warn";
    case Severity::Error:
      return "error";
    case Severity::Off:
      return "off";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "error";
}

std::string UnknownSeverity::message() const {
  return fmt::format("unknown severity `{}`: expected `error`, `warn` or `off`", text);
}

Result<Severity, UnknownSeverity> parse_severity(std::string_view text) {
  if (text == "warn") return Severity::Warn;
  if (text == "error") return Severity::Error;
  if (text == "off") return Severity::Off;
  return Unexpected(UnknownSeverity{std::string(text)});
}

}  // namespace ostrivel::core
