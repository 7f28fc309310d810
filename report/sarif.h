#pragma once
/// The SARIF 2.1.0 log of a check: one run, one rule descriptor per rule with violations, one
/// result per violation.

#include <span>
#include <string>
#include <string_view>

#include "core/violation.h"
#include "report/render.h"

namespace ostrivel::report {

inline constexpr std::string_view kSarifSchema = "https://json.schemastore.org/sarif-2.1.0.json";
inline constexpr std::string_view kInformationUri = "https://github.com/ostrivel/ostrivel";

/// The log followed by one line feed; the members of every object in ascending bytewise order
/// of their names. Positions of 0 are written as 1 (the format's minimum), and file paths are
/// percent-encoded into URI references.
std::string write_sarif(std::span<const core::Violation> violations, const CardMap& cards);

/// `path` as a relative URI reference: every byte other than the unreserved characters
/// (letters, digits, "-", ".", "_", "~") and "/" becomes "%" and two upper-case hex digits.
std::string path_to_uri(std::string_view path);

}  // namespace ostrivel::report
