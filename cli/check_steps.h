#pragma once
/// The steps of a `check` run that come before and after the engine: option validation, the
/// git file selection, the cross-file note, the colour decision, the card map and the exit
/// status.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_error.h"
#include "cli/commands.h"
#include "cli/styled_text.h"
#include "core/fix.h"
#include "core/git.h"
#include "core/position.h"
#include "core/result.h"
#include "core/violation.h"
#include "engine/outcome.h"
#include "engine/project.h"
#include "report/render.h"

namespace ostrivel::cli {

/// The report format named by `text`, compared exactly; any other text is
/// "unknown --format `{}`\n  expected: human, json, sarif, agent".
Result<report::ReportFormat, CliError> parse_report_format(std::string_view text);

/// What `check` validates before it reads anything: the format first, then a zero `--timeout`
/// ("--timeout must be greater than zero").
Result<report::ReportFormat, CliError> validate_check_options(const CheckArgs& args);

/// The changed files that `selection` asks git for, run in `path` as the user typed it: none for
/// `kAll`; tracked files that differ from the ref plus untracked files that are not ignored for
/// `kSince`; the staged files for `kStaged`. A git failure, or a ref that git would read as an
/// option, is the `GitError`'s text.
Result<std::optional<std::vector<core::ProjectPath>>, CliError> changed_selection(
    const std::filesystem::path& path, const Selection& selection);

/// `changed_selection` begun: git's first command starts when this is made, so that it works
/// while the caller loads the project; `take` gives what `changed_selection` gives. Called once.
class SelectionListing {
 public:
  SelectionListing(const std::filesystem::path& path, const Selection& selection);
  Result<std::optional<std::vector<core::ProjectPath>>, CliError> take();

 private:
  std::optional<core::ChangedListing> listing_;
};

/// The ids of the project's cross-file rules (those with a reduce step), in rule order.
std::vector<std::string> cross_file_rules(const engine::Project& project);

/// The note that a selection leaves out the cross-file rules; `flag` is "--since" or
/// "--staged".
std::string cross_file_note(std::string_view flag, std::span<const std::string> rules);

/// One stderr line per file that the run could not check: "note: `{}` was not checked — {}\n";
/// empty when there is none.
std::string not_checked_notes(std::span<const engine::NotCheckedFile> files);

/// Whether the report goes without colour: stdout is not a terminal, or `NO_COLOR` is set to a
/// non-empty, valid UTF-8 text.
bool plain_report(bool stdout_is_terminal, const EnvLookup& env);

/// Every compiled rule's card by its id.
report::CardMap card_map(const engine::Project& project);

/// The fix summary: "fixed {} violation(s) in {} file(s)\n", then, with skipped fixes,
/// "  {} fix(es) skipped: another fix had already claimed those bytes\n".
std::string fix_summary_text(const core::FixSummary& summary);

/// 0 with `warn_only`; else 1 when any violation has severity error, else 0.
std::uint8_t check_exit_status(std::span<const core::Violation> violations, bool warn_only);

}  // namespace ostrivel::cli
