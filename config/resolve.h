#pragma once
/// Validation of a raw config into the `ResolvedConfig` the rest of the system reads: defaults,
/// the checks in their fixed order, and the digests.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_error.h"
#include "config/digest.h"
#include "config/raw_config.h"
#include "core/card.h"
#include "core/result.h"
#include "core/rule_id.h"
#include "core/severity.h"

namespace ostrivel::config {

/// Every sandbox's memory ceiling; no config key sets it.
inline constexpr uint64_t kMemoryLimit = 64ull * 1024 * 1024;
inline constexpr Millis kDefaultRuleTimeout{1000};
inline constexpr Millis kDefaultGlobalTimeout{15000};

/// One validated rule.
struct ResolvedRule {
  core::RuleId id;
  std::vector<std::string> languages;  ///< "typescript", "tsx" when the rule names none
  core::Severity severity = core::Severity::Error;
  std::string query;  ///< as written
  Gates gates;
  core::Card card;
  std::optional<Millis> timeout;  ///< the rule's own per-call timeout
  bool has_reduce = false;
  uint64_t index = 0;  ///< 0-based position in the config's `rules` array
  friend bool operator==(const ResolvedRule&, const ResolvedRule&) = default;
};

/// The validated config.
struct ResolvedConfig {
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  std::vector<ResolvedRule> rules;
  uint64_t memory_limit = kMemoryLimit;
  Millis rule_timeout = kDefaultRuleTimeout;
  Millis global_timeout = kDefaultGlobalTimeout;
  Digest ruleset_digest{};
  Digest config_digest{};
};

/// The severity map's entries in key order, each key parsed as a rule id and each value as a
/// severity; stops at the first that fails.
Result<std::map<core::RuleId, core::Severity>, ConfigError> severity_entries(
    const std::map<std::string, std::string>& severity, std::string_view config_path);

/// Validates `raw` (severity map, then namespaces, then each rule), fills the defaults and
/// computes both digests. `config_path` goes into every error.
Result<ResolvedConfig, ConfigError> resolve_config(const ModuleSources& module_sources,
                                                   RawConfig raw, std::string_view config_path);

}  // namespace ostrivel::config
