#include "cli/check_command.h"

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/check_steps.h"
#include "cli/output.h"
#include "cli/profile.h"
#include "core/discovery.h"
#include "core/fix.h"
#include "engine/project_loading.h"
#include "engine/query_plan.h"
#include "engine/run.h"
#include "js/duration.h"

namespace ostrivel::cli {
namespace {

// `discovered` and `cache_file`: the project's files among the changed ones and its cache file
// read ahead, when `changed` is a selection.
Result<engine::RunOutcome, engine::EngineError> run_engine(
    const engine::Project& project, std::span<const core::ProjectPath> discovered,
    engine::CacheReadAhead* cache_file,
    const std::optional<std::vector<core::ProjectPath>>& changed) {
  if (!changed || cache_file == nullptr) return engine::check_project(project);
  return engine::run_check_files(project, discovered, *cache_file);
}

// The project as `check` runs it: loaded afresh, with `--timeout` in place of the run budget.
Result<engine::Project, CliError> load_check_project(const CheckArgs& args) {
  auto loaded = engine::load_project(args.path, args.config, !args.no_cache);
  if (!loaded) return Unexpected(CliError::from(loaded.error()));
  if (args.timeout) loaded->limits.global_timeout = js::Duration::from_millis(*args.timeout);
  return std::move(loaded).value();
}

// Writes the safe fixes; when a file was rewritten, prints the summary and checks the whole
// project afresh, without profile or unused-suppression report, and gives back that outcome.
Result<engine::RunOutcome, CliError> fix_and_recheck(const CheckArgs& args,
                                                     engine::RunOutcome first) {
  auto summary = core::apply_fixes(first.violations, args.path, first.checked_digests);
  if (!summary) return Unexpected(CliError::from(summary.error()));
  if (summary->files == 0) return first;
  if (auto written = write_stderr(fix_summary_text(*summary)); !written) {
    return Unexpected(std::move(written).error());
  }
  auto reloaded = load_check_project(args);
  if (!reloaded) return Unexpected(std::move(reloaded).error());
  auto second = engine::check_project(*reloaded);
  if (!second) return Unexpected(CliError::from(second.error()));
  return std::move(second).value();
}

}  // namespace

CommandResult run_check(const CheckArgs& args, const Selection& selection) {
  auto format = validate_check_options(args);
  if (!format) return Unexpected(std::move(format).error());

  // Git lists the selection while the project loads: neither reads what the other makes, and a
  // failed load still comes first.
  SelectionListing listing(args.path, selection);
  auto loaded = load_check_project(args);
  if (!loaded) return Unexpected(std::move(loaded).error());
  engine::Project& project = *loaded;
  // The profile times each rule's own query.
  if (args.profile) project.query_strategy = engine::QueryStrategy::Own;

  // Reading the cache file never fails, so it goes on while git still lists the selection; so
  // does compiling the queries that the selection's files will likely need.
  std::optional<engine::CacheReadAhead> cache_file;
  std::optional<engine::QueriesCompiledAhead> queries;
  if (selection.kind != Selection::Kind::kAll) {
    cache_file.emplace(project);
    queries.emplace(project);
  }
  auto changed = listing.take();
  if (!changed) return Unexpected(std::move(changed).error());
  // Discovery walks only the directories that lead to a changed file.
  std::vector<core::ProjectPath> discovered;
  if (*changed) discovered = core::discover_files(project.discovery, **changed);

  const std::vector<std::string> cross_file = cross_file_rules(project);
  project.report_unused_suppressions = args.report_unused_suppressions;
  project.profile = args.profile;
  if (selection.kind != Selection::Kind::kAll && !cross_file.empty()) {
    const std::string_view flag =
        selection.kind == Selection::Kind::kSince ? "--since" : "--staged";
    if (auto written = write_stderr(cross_file_note(flag, cross_file)); !written) {
      return Unexpected(std::move(written).error());
    }
    project.run_reduce = false;
  }

  auto outcome = run_engine(project, discovered, cache_file ? &*cache_file : nullptr, *changed);
  if (!outcome) return Unexpected(CliError::from(outcome.error()));
  if (args.fix) {
    auto fixed = fix_and_recheck(args, std::move(outcome).value());
    if (!fixed) return Unexpected(std::move(fixed).error());
    outcome = std::move(fixed).value();
  }

  // A file no rule could run on is named, so that "no violations" is never said of it in silence.
  if (const std::string notes = not_checked_notes(outcome->not_checked); !notes.empty()) {
    if (auto written = write_stderr(notes); !written) return Unexpected(std::move(written).error());
  }
  const bool plain = plain_report(::isatty(STDOUT_FILENO) == 1, process_env());
  const report::ReportSummary summary{outcome->files_discovered, outcome->files_parsed,
                                      args.warn_only};
  const std::string text =
      report::render_report(*format, plain, outcome->violations, summary, card_map(project));
  if (auto written = write_stdout(text); !written) return Unexpected(std::move(written).error());
  if (outcome->profile) {
    if (auto printed = print_profile(*outcome->profile); !printed) {
      return Unexpected(std::move(printed).error());
    }
  }
  return check_exit_status(outcome->violations, args.warn_only);
}

}  // namespace ostrivel::cli
