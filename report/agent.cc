/*
 * Groups the violations by rule id and prints one section per rule: heading, message, remediation,
 * then the place of each violation. The map orders the sections by rule id, while members keep
 * input order because they are appended. Keys and members refer into the caller's span, so no
 * violation is copied.
 */
#include <fmt/format.h>

#include <functional>
#include <vector>

#include "report/render.h"

namespace ostrivel::report {

std::string render_agent(std::span<const core::Violation> violations, const CardMap& cards) {
  if (violations.empty()) return "No violations.\n";
  std::map<std::reference_wrapper<const core::RuleId>, std::vector<const core::Violation*>,
           std::less<const core::RuleId>>
      groups;
  for (const core::Violation& v : violations) groups[std::cref(v.rule_id)].push_back(&v);

  std::string out =
      fmt::format("{} violation(s) across {} rule(s).\n", violations.size(), groups.size());
  for (const auto& [id, members] : groups) {
    const auto card = cards.find(id.get());
    const bool has_card = card != cards.end();
    // Without a card the first member speaks for the whole group.
    const std::string& message = has_card ? card->second.message : members.front()->message;
    const std::string& remediation =
        has_card ? card->second.remediation : members.front()->remediation;
    fmt::format_to(std::back_inserter(out), "\n## {}\n{}\nFix: {}\n", id.get().str(), message,
                   remediation);
    if (has_card) {
      fmt::format_to(std::back_inserter(out), "Bad:  {}\nGood: {}\n", card->second.bad,
                     card->second.good);
    }
    out += "At:\n";
    for (const core::Violation* v : members) {
      fmt::format_to(std::back_inserter(out), "  {}:{}:{}", v->location.file,
                     v->location.position.line, v->location.position.column);
      // A place repeats its own message only where that differs from the heading, so identical
      // ones print as bare `file:line:column`.
      if (v->message == message) {
        out += '\n';
      } else {
        fmt::format_to(std::back_inserter(out), " \u2014 {}\n", v->message);
      }
    }
  }
  return out;
}

}  // namespace ostrivel::report
