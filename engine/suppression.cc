/*
 * Turns directive lines in source text into suppressions, decides which violations they silence,
 * and reports directives that are malformed, expired or unused. `scan_directives` cuts the text
 * into lines, and a line with a directive word yields either a suppression or a problem.
 * `SuppressionMatcher` indexes one file's suppressions and records those it credits in a `used`
 * list owned by the caller. That list links the phases: `suppress_reduce_violations` adds to it
 * through the map and `unused_suppression_violations` reads it, so the report has to come last or
 * it would name directives still to be credited.
 */
#include "engine/suppression.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include "core/directive.h"
#include "core/text.h"

namespace ostrivel::engine {
namespace {

constexpr std::string_view kReasonKey = "reason:";
// What every directive word begins with: a text without it has no directive on any line, and
// most texts are passed over by one search for it rather than two searches a line.
constexpr std::string_view kDirectivePrefix = "ostrivel-ignore-";
// Stops the build if a directive word no longer begins with the prefix, since `scan_directives`
// would then pass over texts that hold it.
static_assert(core::kIgnoreNextLine.starts_with(kDirectivePrefix) &&
              core::kIgnoreFile.starts_with(kDirectivePrefix));
constexpr std::string_view kExpiresKey = "expires:";

constexpr std::string_view kProblemRemediation =
    "fix the directive, or remove it and fix what it was hiding";
constexpr std::string_view kExpiredRemediation =
    "fix what it was suppressing, or decide it is permanent and drop the expiry";
constexpr std::string_view kUnusedRemediation =
    "remove it: whatever it was accepting is no longer reported";

// Clamps instead of wrapping: 4294967296 becomes 4294967295, where a plain cast would give 0.
uint32_t saturate(uint64_t value) {
  return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

std::string no_reason_message(std::string_view word) {
  return fmt::format(
      "suppression has no `reason:` — a suppression is a decision to accept a violation, and "
      "the next person to read it cannot tell whether it still holds without one\n  write: {} "
      "<rule-id> reason: why this is acceptable",
      word);
}

std::string not_a_rule_id_message(std::string_view piece) {
  return fmt::format(
      "`{}` is not a rule id\n  ids are namespaced — `ostrivel/<name>` for built-in rules, "
      "`local/<name>` for this project's",
      piece);
}

std::string no_rules_message() {
  return "suppression names no rules\n  a directive that silenced everything would hide "
         "violations nobody chose to accept — name the rules it is for";
}

std::string unreadable_expiry_message(std::string_view date) {
  return fmt::format(
      "suppression has an unreadable `expires: {}` — expected YYYY-MM-DD\n  an expiry that "
      "cannot be read would never expire, which is the one thing an expiry exists to prevent",
      date);
}

std::string empty_reason_message(std::string_view word) {
  return fmt::format(
      "suppression has an empty `reason:`\n  write: {} <rule-id> reason: why this is "
      "acceptable",
      word);
}

/// An unsigned decimal field of ASCII digits with at most one leading "+".
std::optional<unsigned> parse_date_field(std::string_view field) {
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  // No overflow check is needed: `parse_expiry` passes at most four characters, so the value stays
  // at or below 9999 and also fits the year's 16 bits.
  unsigned value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

std::optional<core::CivilDate> parse_expiry(std::string_view text) {
  // The fixed length and dash positions make the `substr` calls below valid and demand zero
  // padding: `2030-1-05` has nine characters and is refused.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto year = parse_date_field(text.substr(0, 4));
  const auto month = parse_date_field(text.substr(5, 2));
  const auto day = parse_date_field(text.substr(8, 2));
  if (!year || !month || !day) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  return core::CivilDate{static_cast<uint16_t>(*year), static_cast<uint8_t>(*month),
                         static_cast<uint8_t>(*day)};
}

// `word` is one of the two directive constants rather than a slice of the line, and `offset` is
// the 0-based byte where it was found.
struct Found {
  std::string_view word;
  size_t offset;
};

// The leftmost directive on a line wins, and a second one further right is left in its argument
// text. With the next-line word at 3 and the file word at 40, the result is the next-line word at
// 3.
std::optional<Found> directive_word(std::string_view line) {
  const auto next = core::find_directive(line, core::kIgnoreNextLine);
  const auto file = core::find_directive(line, core::kIgnoreFile);
  if (next && (!file || *next < *file)) return Found{core::kIgnoreNextLine, *next};
  if (file) return Found{core::kIgnoreFile, *file};
  return std::nullopt;
}

bool is_id_separator(char c) { return c == ' ' || c == '\t' || c == ','; }

/// The suppression a directive's argument text makes, or the message of its first problem.
std::variant<core::Suppression, std::string> read_arguments(std::string_view word,
                                                            std::string_view args) {
  // The first `reason:` is the divider: what stands before it is read as rule ids, what follows is
  // the reason, and a second `reason:` is plain reason text.
  const size_t reason_at = args.find(kReasonKey);
  if (reason_at == std::string_view::npos) return no_reason_message(word);

  core::Suppression suppression;
  std::string_view ids = args.substr(0, reason_at);
  while (!ids.empty()) {
    const auto end = std::find_if(ids.begin(), ids.end(), is_id_separator);
    const std::string_view piece = ids.substr(0, static_cast<size_t>(end - ids.begin()));
    // Drops the piece and the separator after it. The last piece has no separator, so the minimum
    // keeps the cut within the view: from `a/b,c/d` the first round drops 4 bytes, the second 3
    // rather than 4.
    ids.remove_prefix(std::min(ids.size(), piece.size() + 1));
    // Neighbouring separators, as in a comma followed by a space, produce empty pieces that are
    // not ids.
    if (piece.empty()) continue;
    auto id = core::parse_rule_id(piece);
    // One bad id rejects the whole directive, including ids already read, so it is never applied
    // in part.
    if (!id) return not_a_rule_id_message(piece);
    suppression.rules.push_back(std::move(*id));
  }
  if (suppression.rules.empty()) return no_rules_message();

  std::string_view reason = args.substr(reason_at + kReasonKey.size());
  // Searches from the right, so a reason may itself mention `expires:`, but all text after the
  // last one must be the date. From `legacy expires: 2030-01-31` come the reason `legacy` and that
  // date.
  const size_t expires_at = reason.rfind(kExpiresKey);
  if (expires_at != std::string_view::npos) {
    const std::string_view date =
        core::trim_white_space(reason.substr(expires_at + kExpiresKey.size()));
    suppression.expires = parse_expiry(date);
    if (!suppression.expires) return unreadable_expiry_message(date);
    reason = reason.substr(0, expires_at);
  }
  reason = core::trim_white_space(reason);
  // Tested after the expiry is cut off, so a directive with nothing but an expiry behind `reason:`
  // counts as having no reason.
  if (reason.empty()) return empty_reason_message(word);
  suppression.reason = std::string(reason);
  // The position is not known here; `scan_directives` fills in line and column.
  suppression.file_wide = word == core::kIgnoreFile;
  return suppression;
}

core::Violation suppression_violation(const core::ProjectPath& file, uint32_t line, uint32_t column,
                                      std::string message, std::string_view remediation,
                                      core::Severity severity) {
  return core::Violation{suppression_rule_id(), core::Location{file, core::Position{line, column}},
                         std::move(message),    std::string(remediation),
                         std::nullopt,          severity};
}

}  // namespace

core::RuleId suppression_rule_id() { return core::RuleId{"ostrivel", "suppression"}; }

DirectiveScan scan_directives(std::string_view text) {
  DirectiveScan scan;
  if (!core::contains_bytes(text, kDirectivePrefix)) return scan;
  uint64_t number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // On the last line `end` is npos and `substr` takes all that is left. A carriage return there
    // stays, as it is not part of a line ending.
    std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos) {
      text = {};
    } else {
      text.remove_prefix(end + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    // Counted before the directive test, so lines without a directive advance the number too.
    ++number;
    const auto found = directive_word(line);
    if (!found) continue;
    const uint32_t line_number = saturate(number);
    const uint32_t column = saturate(uint64_t{found->offset} + 1);
    auto read = read_arguments(found->word, line.substr(found->offset + found->word.size()));
    if (auto* suppression = std::get_if<core::Suppression>(&read)) {
      suppression->line = line_number;
      suppression->column = column;
      scan.suppressions.push_back(std::move(*suppression));
    } else {
      scan.problems.push_back(
          DirectiveProblem{std::move(std::get<std::string>(read)), line_number, column});
    }
  }
  return scan;
}

SuppressionMatcher::SuppressionMatcher(std::span<const core::Suppression> suppressions,
                                       std::vector<uint32_t>& used)
    : used_(used), credited_(suppressions.size(), false) {
  for (size_t i = 0; i < suppressions.size(); ++i) {
    const core::Suppression& suppression = suppressions[i];
    const uint32_t index = saturate(i);
    for (const core::RuleId& rule : suppression.rules) {
      // Widened so that a saturated directive line never wraps onto line 0.
      by_line_.try_emplace({uint64_t{suppression.line} + 1, rule}, index);
      if (suppression.file_wide) file_wide_.try_emplace(rule, index);
    }
  }
  // Takes over credits from earlier matchers on the same list, so that an index is not appended a
  // second time.
  for (const uint32_t index : used) {
    if (index < credited_.size()) credited_[index] = true;
  }
}

// Looks the rule up file-wide and by line, then credits the lower index alone. With file-wide
// index 2 and line index 0, suppression 0 gets the credit and 2 gains nothing from this violation.
bool SuppressionMatcher::is_unsuppressed(const core::Violation& violation) {
  std::optional<uint32_t> first;
  if (auto it = file_wide_.find(violation.rule_id); it != file_wide_.end()) first = it->second;
  const auto line = by_line_.find({uint64_t{violation.location.position.line}, violation.rule_id});
  if (line != by_line_.end() && (!first || line->second < *first)) first = line->second;
  if (!first) return true;
  // `credited_` mirrors the used list as flags, which spares a search of `used_` for each match.
  if (*first >= credited_.size() || !credited_[*first]) {
    if (*first < credited_.size()) credited_[*first] = true;
    used_.push_back(*first);
  }
  return false;
}

bool is_unsuppressed(std::span<const core::Suppression> suppressions, std::vector<uint32_t>& used,
                     const core::Violation& violation) {
  // Builds the whole index for one lookup; a caller with many violations of one file does better
  // to keep a matcher.
  return SuppressionMatcher(suppressions, used).is_unsuppressed(violation);
}

std::vector<core::Violation> directive_violations(const core::ProjectPath& file,
                                                  std::span<const DirectiveProblem> problems,
                                                  std::span<const core::Suppression> suppressions,
                                                  core::CivilDate today) {
  std::vector<core::Violation> out;
  for (const auto& problem : problems) {
    out.push_back(suppression_violation(file, problem.line, problem.column, problem.message,
                                        kProblemRemediation, core::Severity::Error));
  }
  for (const auto& suppression : suppressions) {
    // The expiry day itself still counts as valid: with `2030-01-31` the error first appears when
    // `today` is 2030-02-01.
    if (!suppression.expires || !(*suppression.expires < today)) continue;
    out.push_back(suppression_violation(file, suppression.line, suppression.column,
                                        fmt::format("suppression expired on {} — \"{}\"",
                                                    suppression.expires->str(), suppression.reason),
                                        kExpiredRemediation, core::Severity::Error));
  }
  return out;
}

std::vector<core::Violation> suppress_reduce_violations(SuppressionMap& map,
                                                        std::vector<core::Violation> violations) {
  if (map.empty()) return violations;
  // One matcher per file, made at its first violation. The keys view paths stored in `map` and the
  // matchers refer to its entries, so `map` must not lose or replace entries during the loop.
  std::map<std::string_view, SuppressionMatcher> matchers;
  // Kept violations move down over the dropped ones, in order.
  size_t kept = 0;
  for (core::Violation& violation : violations) {
    const auto entry = map.find(violation.location.file);
    if (entry != map.end()) {
      auto matcher = matchers.find(entry->first);
      if (matcher == matchers.end()) {
        matcher = matchers.try_emplace(entry->first, entry->second.suppressions, entry->second.used)
                      .first;
      }
      if (!matcher->second.is_unsuppressed(violation)) continue;
    }
    // Skips the move while nothing has been dropped, as it would be a move onto itself. If the
    // second of three is dropped, the third moves to slot 1 and `kept` ends at 2.
    if (&violations[kept] != &violation) violations[kept] = std::move(violation);
    ++kept;
  }
  violations.resize(kept);
  return violations;
}

std::vector<core::Violation> unused_suppression_violations(const SuppressionMap& map,
                                                           ReduceCoverage reduce) {
  const auto has_reduce = [&](const core::RuleId& rule) {
    return std::find(reduce.reduce_rules.begin(), reduce.reduce_rules.end(), rule) !=
           reduce.reduce_rules.end();
  };
  std::vector<core::Violation> out;
  for (const auto& [path, entry] : map) {
    // The used list is in order of credit, so it is turned into flags by index before the walk in
    // list order.
    std::vector<bool> used(entry.suppressions.size(), false);
    for (const uint32_t index : entry.used) {
      if (index < used.size()) used[index] = true;
    }
    for (size_t i = 0; i < entry.suppressions.size(); ++i) {
      const auto& suppression = entry.suppressions[i];
      if (used[i]) continue;
      // A single rule without a reduce step is enough for the suppression to be reported, even if
      // its other rules have one.
      if (!reduce.ran &&
          std::all_of(suppression.rules.begin(), suppression.rules.end(), has_reduce)) {
        continue;
      }
      out.push_back(suppression_violation(
          path, suppression.line, suppression.column,
          fmt::format("suppression silenced nothing — \"{}\"", suppression.reason),
          kUnusedRemediation, core::Severity::Warn));
    }
  }
  return out;
}

}  // namespace ostrivel::engine
