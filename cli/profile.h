#pragma once
/// The `--profile` table: per rule, the time its queries and its handlers took and its matches,
/// the costliest rule first.

#include <map>
#include <string>

#include "cli/cli_error.h"
#include "core/result.h"
#include "core/rule_id.h"
#include "engine/outcome.h"

namespace ostrivel::cli {

using Profile = std::map<core::RuleId, engine::RuleProfile>;

/// A duration in the largest unit it reaches ("s", "ms", "µs", else "ns") with one decimal,
/// rounded half up on whole nanoseconds; a carry never changes the unit ("1000.0ms").
std::string format_duration(engine::ProfileDuration duration);

/// The whole table: header, column titles, one row per rule by total time (largest first,
/// equal totals by rule id) and the footer. Widths count characters, not bytes.
std::string profile_table(const Profile& profile);

/// Writes `profile_table` to stderr.
Result<void, CliError> print_profile(const Profile& profile);

}  // namespace ostrivel::cli
