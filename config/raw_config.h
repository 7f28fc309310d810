#pragma once
/// The config's default export as read from the config prelude's JSON text: the raw records,
/// holding the configuration as written, and the strict reader that fills them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/json_reader.h"
#include "core/gates.h"
#include "core/result.h"

namespace ostrivel::config {

/// A rule's gates, read here and compiled by the core model.
using Gates = core::Gates;

/// Milliseconds: `rule` is the default per-call budget, `global` the run's budget.
struct RawTimeouts {
  std::optional<uint64_t> rule;
  std::optional<uint64_t> global;
  friend bool operator==(const RawTimeouts&, const RawTimeouts&) = default;
};

struct RawExamples {
  std::optional<std::string> bad;
  std::optional<std::string> good;
  friend bool operator==(const RawExamples&, const RawExamples&) = default;
};

struct RawCard {
  std::optional<std::string> message;
  std::optional<std::string> remediation;
  std::optional<RawExamples> examples;
  friend bool operator==(const RawCard&, const RawCard&) = default;
};

/// A rule's `language`: one name, or a list of names (possibly empty).
using RawLanguages = std::variant<std::string, std::vector<std::string>>;

struct RawRule {
  std::optional<std::string> id;
  std::optional<RawLanguages> language;
  std::optional<std::string> severity;
  std::optional<RawCard> card;
  std::optional<std::string> query;
  Gates gates;
  std::optional<uint64_t> timeout;  ///< milliseconds
  bool has_check = false;
  bool has_reduce = false;
  friend bool operator==(const RawRule&, const RawRule&) = default;
};

struct RawConfig {
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  std::vector<std::string> namespaces;
  std::map<std::string, std::string> severity;  ///< rule id as written to severity as written
  RawTimeouts timeouts;
  std::vector<RawRule> rules;
  friend bool operator==(const RawConfig&, const RawConfig&) = default;
};

/// Reads the whole text as an optional `RawConfig`: JSON null gives nothing; only white space
/// may follow the value. Unknown members are skipped, a repeated member is refused.
Result<std::optional<RawConfig>, ReadError> read_raw_config(std::string_view json);

}  // namespace ostrivel::config
