#pragma once
/// A rule's level: warn, error or off.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ostrivel::core {

enum class Severity : uint8_t { Warn = 0, Error = 1, Off = 2 };

/// "warn", "error" or "off".
std::string_view severity_name(Severity severity);

struct UnknownSeverity {
  std::string text;
  std::string message() const;
  friend bool operator==(const UnknownSeverity&, const UnknownSeverity&) = default;
};

/// Exact, case-sensitive: only "warn", "error" and "off".
Result<Severity, UnknownSeverity> parse_severity(std::string_view text);

}  // namespace ostrivel::core
