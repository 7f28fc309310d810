/*
 * Validates a check run's options, turns its selection into a list of changed paths, and words the
 * notes and the exit status that go round the engine's report. Failures come back as CliError
 * values and texts as strings, so nothing here prints. The git selection is the one step with
 * state: SelectionListing begins the listing in its constructor and take collects it, while
 * changed_selection does both in one call.
 */
#include "cli/check_steps.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/git.h"
#include "core/text.h"

namespace ostrivel::cli {

Result<report::ReportFormat, CliError> parse_report_format(std::string_view text) {
  using report::ReportFormat;
  if (text == "human") return ReportFormat::Human;
  if (text == "json") return ReportFormat::Json;
  if (text == "sarif") return ReportFormat::Sarif;
  if (text == "agent") return ReportFormat::Agent;
  return Unexpected(unknown_format_error(text));
}

Result<report::ReportFormat, CliError> validate_check_options(const CheckArgs& args) {
  auto format = parse_report_format(args.format);
  // Returning here keeps the order: `JSON` with a timeout of 0 is reported as an unknown format,
  // not as a bad timeout.
  if (!format) return format;
  // An unset timeout is an empty optional, which never equals 0u, so leaving the option out
  // passes.
  if (args.timeout == 0u) return Unexpected(CliError("--timeout must be greater than zero"));
  return format;
}

Result<std::optional<std::vector<core::ProjectPath>>, CliError> changed_selection(
    const std::filesystem::path& path, const Selection& selection) {
  return SelectionListing(path, selection).take();
}

SelectionListing::SelectionListing(const std::filesystem::path& path, const Selection& selection) {
  // kAll leaves listing_ empty, and take reads that as no selection at all.
  switch (selection.kind) {
    case Selection::Kind::kAll:
      break;
    case Selection::Kind::kSince:
      listing_.emplace(core::ChangedListing::since(path, selection.ref));
      break;
    case Selection::Kind::kStaged:
      listing_.emplace(core::ChangedListing::staged(path));
      break;
  }
}

Result<std::optional<std::vector<core::ProjectPath>>, CliError> SelectionListing::take() {
  // An empty optional means check everything. It differs from an optional holding an empty vector,
  // which means git was asked and found no changed file.
  if (!listing_) return std::optional<std::vector<core::ProjectPath>>{};
  auto changed = listing_->finish();
  if (!changed) return Unexpected(CliError::from(changed.error()));
  return std::optional<std::vector<core::ProjectPath>>(std::move(changed).value());
}

std::vector<std::string> cross_file_rules(const engine::Project& project) {
  std::vector<std::string> ids;
  for (const engine::CompiledRule& rule : project.rules) {
    if (rule.has_reduce) ids.push_back(rule.id.str());
  }
  return ids;
}

std::string cross_file_note(std::string_view flag, std::span<const std::string> rules) {
  return fmt::format(
      "note: {} does not run cross-file rules, because they need the whole corpus\n"
      "               not run: {}\n"
      "               run `ostrivel check` with no file selection to include them\n",
      flag, fmt::join(rules, ", "));
}

std::string not_checked_notes(std::span<const engine::NotCheckedFile> files) {
  std::string out;
  for (const engine::NotCheckedFile& file : files) {
    out += "note: " + engine::not_checked_sentence(file) + "\n";
  }
  return out;
}

bool plain_report(bool stdout_is_terminal, const EnvLookup& env) {
  // Piped output is decided before the environment is read, so NO_COLOR matters only on a
  // terminal.
  if (!stdout_is_terminal) return true;
  const std::optional<std::string> no_color = env("NO_COLOR");
  return no_color && !no_color->empty() && core::is_valid_utf8(*no_color);
}

report::CardMap card_map(const engine::Project& project) {
  report::CardMap cards;
  for (const engine::CompiledRule& rule : project.rules) cards.emplace(rule.id, rule.card);
  return cards;
}

std::string fix_summary_text(const core::FixSummary& summary) {
  std::string text =
      fmt::format("fixed {} violation(s) in {} file(s)\n", summary.fixed, summary.files);
  if (summary.skipped > 0) {
    text += fmt::format("  {} fix(es) skipped: another fix had already claimed those bytes\n",
                        summary.skipped);
  }
  return text;
}

std::uint8_t check_exit_status(std::span<const core::Violation> violations, bool warn_only) {
  if (warn_only) return 0;
  // An empty span gives false and so status 0; one error among any number of warnings gives 1.
  const bool failed = std::any_of(violations.begin(), violations.end(), [](const auto& violation) {
    return violation.severity == core::Severity::Error;
  });
  return failed ? 1 : 0;
}

}  // namespace ostrivel::cli
