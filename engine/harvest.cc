/*
 * Turns the raw results of running one rule on a file into the `core` records. The first two
 * functions take their input by value and move strings out of it, so callers hand over the
 * vectors. Output order follows input order there, while dependencies are sorted by path.
 */
#include "engine/harvest.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <variant>

namespace ostrivel::engine {

std::vector<core::StoredFact> store_facts(std::vector<js::Fact> facts, const CompiledRule& rule,
                                          const core::ProjectPath& path) {
  std::vector<core::StoredFact> out;
  out.reserve(facts.size());
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  for (size_t i = 0; i < facts.size(); ++i) {
    // The loop index becomes the fact's number: the third fact gets 2. Past 4294967295 it is
    // clamped, not wrapped, so later facts share that number instead of restarting at 0.
    out.push_back(core::StoredFact{rule.id, path, std::move(facts[i].kind),
                                   std::move(facts[i].json),
                                   static_cast<uint32_t>(std::min<uint64_t>(i, kMax))});
  }
  return out;
}

std::vector<core::Violation> report_violations(std::vector<js::RuleReport> reports,
                                               const CompiledRule& rule,
                                               const core::ProjectPath& path) {
  std::vector<core::Violation> out;
  out.reserve(reports.size());
  for (js::RuleReport& report : reports) {
    core::Violation violation;
    violation.rule_id = rule.id;
    violation.location = core::Location{path, core::Position{report.line, report.column}};
    violation.message = report.message ? std::move(*report.message) : rule.card.message;
    violation.remediation = rule.card.remediation;
    violation.fix = std::move(report.fix);
    violation.severity = rule.severity;
    out.push_back(std::move(violation));
  }
  return out;
}

std::vector<core::FileDependency> collect_dependencies(const js::FileAccess& files) {
  std::vector<core::FileDependency> out;
  out.reserve(files.cache.size());
  for (const auto& [key, read] : files.cache) {
    // Starts without a digest, and an entry matching neither branch below keeps it that way.
    // Non-text content gets a digest, so it stays distinct from a missing file.
    core::FileDependency dependency{key, std::nullopt};
    if (const auto* text = std::get_if<js::FileRead::Text>(&read.value)) {
      dependency.digest = text->digest;
    } else if (std::holds_alternative<js::FileRead::NotText>(read.value)) {
      dependency.digest = core::Digest{};
    }
    out.push_back(std::move(dependency));
  }
  std::stable_sort(
      out.begin(), out.end(),
      [](const core::FileDependency& a, const core::FileDependency& b) { return a.path < b.path; });
  return out;
}

}  // namespace ostrivel::engine
