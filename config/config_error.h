#pragma once
/// The configuration's errors and the faults of a rule card, with their user-facing texts.

#include <cstdint>
#include <span>
#include <string>

namespace ostrivel::config {

/// Why a config cannot be used. `path` is the config path as the caller gave it, in its
/// display form; `detail` is complete text.
struct ConfigError {
  enum class Kind { Load, Evaluate, Invalid, InvalidRule };
  Kind kind;
  std::string path;
  std::string detail;
  uint64_t index = 0;  ///< 1-based position in `rules` (InvalidRule only)

  static ConfigError load(std::string path, std::string detail);
  static ConfigError evaluate(std::string path, std::string detail);
  static ConfigError invalid(std::string path, std::string detail);
  static ConfigError invalid_rule(std::string path, uint64_t index, std::string detail);

  /// "cannot load config `{}`: {}", "config `{}` failed to evaluate\n{}",
  /// "config `{}` is not valid: {}" or "rule {} in `{}` is not valid: {}".
  std::string message() const;
  friend bool operator==(const ConfigError&, const ConfigError&) = default;
};

/// One fault of a rule card.
enum class CardError : uint8_t { EmptyMessage, EmptyRemediation, EmptyExample, IdenticalExamples };

/// "EmptyMessage", "EmptyRemediation", "EmptyExample" or "IdenticalExamples".
std::string_view card_error_name(CardError error);

/// "[" the names joined by ", " "]", e.g. "[EmptyMessage, EmptyExample]".
std::string fmt_card_errors(std::span<const CardError> errors);

}  // namespace ostrivel::config
