#pragma once
/// The one entry of reporting: a run's violations as the text of one output form.

#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "core/card.h"
#include "core/rule_id.h"
#include "core/violation.h"

namespace ostrivel::report {

enum class ReportFormat : uint8_t { Human = 0, Json = 1, Sarif = 2, Agent = 3 };

/// The counts a report shows, built by the caller from the run's outcome.
struct ReportSummary {
  uint64_t files_discovered = 0;  ///< files the run was given
  uint64_t files_parsed = 0;      ///< files parsed or taken from the cache
  bool warn_only = false;         ///< violations are reported but do not fail the check
};

/// Rule cards by rule id; a violation whose rule has no entry is rendered without a card.
using CardMap = std::map<core::RuleId, core::Card>;

/// The whole report, ending with a line feed. `violations` are listed in the order given.
/// `plain` switches colour off; only the human form is ever coloured. The SARIF form uses
/// neither `plain` nor `summary`.
std::string render_report(ReportFormat format, bool plain,
                          std::span<const core::Violation> violations, const ReportSummary& summary,
                          const CardMap& cards);

/// The human form.
std::string render_human(bool plain, std::span<const core::Violation> violations,
                         const ReportSummary& summary);

/// The JSON document, written straight from the records with its members in a fixed order.
std::string render_json(std::span<const core::Violation> violations, const ReportSummary& summary);

/// The agent form: violations grouped by rule, each group led by the rule's card.
std::string render_agent(std::span<const core::Violation> violations, const CardMap& cards);

}  // namespace ostrivel::report
