#pragma once
/// The ruleset and config digests: two BLAKE3 hashes that change whenever the loaded modules,
/// the patterns, the severity map or the limits change.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "core/rule_id.h"
#include "core/severity.h"
#include "js/module_loader.h"

namespace ostrivel::config {

using Digest = std::array<uint8_t, 32>;

/// Whole milliseconds, unsigned: a configured limit has no upper bound.
using Millis = std::chrono::duration<uint64_t, std::milli>;

/// A sandbox's loaded modules, in path order.
using ModuleSources = js::ModuleSourceMap;

/// BLAKE3 of "ostrivel-ruleset-v1", then per module in map order its name (invalid UTF-8
/// replaced), 0x00, its text, 0x00.
Digest ruleset_digest(const ModuleSources& module_sources);

/// BLAKE3 of "ostrivel-config-v1", "include" and each sorted include pattern with 0x00,
/// "exclude" likewise, "severity" and per entry the id, 0x00, the word, 0x00, then "limits"
/// and the three limits as 16-byte little-endian numbers.
Digest config_digest(std::span<const std::string> include, std::span<const std::string> exclude,
                     const std::map<core::RuleId, core::Severity>& severity, Millis rule_timeout,
                     Millis global_timeout, uint64_t memory_limit);

}  // namespace ostrivel::config
