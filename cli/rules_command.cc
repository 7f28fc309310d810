/*
 * Each command loads the project with the cache off, builds its whole output as one string and
 * then writes it in a single call. The builders take a loaded project and do no output themselves,
 * so a rule that isn't found comes back as an error before anything reaches standard output. The
 * JSON listing and the JSON of one rule share the card builder and the serializer, so a rule has
 * the same members in both. Failures to load, to find and to write all return through the
 * `CommandResult`; success is status 0.
 */
#include "cli/rules_command.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "cli/output.h"
#include "core/severity.h"
#include "engine/project_loading.h"

namespace ostrivel::cli {
namespace {

std::string severity_text(core::Severity severity) {
  return std::string(core::severity_name(severity));
}

std::string card_text(const engine::CompiledRule& rule) {
  std::string out = fmt::format("{}  [{}]\n", rule.id.str(), severity_text(rule.severity));
  out += fmt::format("\n{}\n", rule.card.message);
  out += fmt::format("\nFix: {}\n", rule.card.remediation);
  out += fmt::format("\nBad:  {}\n", rule.card.bad);
  out += fmt::format("Good: {}\n", rule.card.good);
  if (rule.has_reduce)
    out += "\nThis rule reads the whole corpus, so --since and --staged skip it.\n";
  return out;
}

// The suggestions come from a case-sensitive substring test in both directions, not from a
// similarity score. With `no-import` configured, typing `import` or `no-import-x` suggests it, but
// `no-imprt` suggests nothing. An empty `rule` is contained in every id, so it suggests them all.
CliError unknown_rule_error(const engine::Project& project, std::string_view rule) {
  std::vector<std::string> ids;
  std::vector<std::string> suggestions;
  for (const engine::CompiledRule& compiled : project.rules) {
    std::string id = compiled.id.str();
    if (id.find(rule) != std::string::npos || rule.find(id) != std::string_view::npos) {
      suggestions.push_back(id);
    }
    // The id is moved last, because the suggestion above needs its own copy.
    ids.push_back(std::move(id));
  }
  const std::string hint =
      suggestions.empty() ? "" : fmt::format("\n  did you mean: {}", fmt::join(suggestions, ", "));
  const std::string configured = ids.empty() ? "none" : fmt::format("{}", fmt::join(ids, ", "));
  return CliError(
      fmt::format("no rule `{}` is configured{}\n  configured: {}", rule, hint, configured));
}

// Writes what the command produced and leaves the project loaded until then.
CommandResult print(Result<std::string, CliError> text) {
  if (!text) return Unexpected(std::move(text).error());
  if (auto written = write_stdout(*text); !written) return Unexpected(std::move(written).error());
  return ExitStatus{0};
}

// A rule's card as a JSON object, members in bytewise key order.
nlohmann::json card_json(const engine::CompiledRule& rule) {
  nlohmann::json card = nlohmann::json::object();
  card["crossFile"] = rule.has_reduce;
  // The JSON library reads a list of two-element lists that each start with a string as an object,
  // so this is one object with two members and not an array of pairs.
  card["examples"] = {{"bad", rule.card.bad}, {"good", rule.card.good}};
  card["id"] = rule.id.str();
  card["languages"] = rule.languages;
  card["message"] = rule.card.message;
  card["query"] = rule.query;
  card["remediation"] = rule.card.remediation;
  card["severity"] = severity_text(rule.severity);
  return card;
}

// Two-space indentation, non-ASCII characters unescaped, then one line feed.
std::string pretty_json_line(const nlohmann::json& value) {
  // The library's default handler throws on invalid UTF-8; `replace` writes U+FFFD for the bad
  // bytes, so the output is still produced.
  return value.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace) +
         "\n";
}

}  // namespace

std::string rules_listing(const engine::Project& project, bool json) {
  const uint64_t enabled = project.rules.size();
  if (json) {
    nlohmann::json rules = nlohmann::json::array();
    for (const engine::CompiledRule& rule : project.rules) rules.push_back(card_json(rule));
    nlohmann::json listing = nlohmann::json::object();
    listing["declared"] = project.config_rule_count;
    listing["enabled"] = enabled;
    listing["rules"] = std::move(rules);
    listing["version"] = 1;
    return pretty_json_line(listing);
  }
  std::string out;
  for (const engine::CompiledRule& rule : project.rules) {
    out += fmt::format("{}  [{}]\n    {}\n    {}\n", rule.id.str(), severity_text(rule.severity),
                       rule.card.message, rule.card.remediation);
  }
  // The comparison keeps the unsigned difference from wrapping below zero. With 5 rules declared
  // and 3 loaded, `off` is 2; with equal counts it is 0 and the shorter count line is used.
  const uint64_t off =
      project.config_rule_count > enabled ? project.config_rule_count - enabled : 0;
  if (off > 0) {
    out += fmt::format("\n{} rule(s) configured, {} off\n", project.config_rule_count, off);
  } else {
    out += fmt::format("\n{} rule(s) configured\n", project.config_rule_count);
  }
  return out;
}

Result<std::string, CliError> explain_rule(const engine::Project& project, std::string_view rule,
                                           bool json) {
  for (const engine::CompiledRule& compiled : project.rules) {
    // Only the full id matches; a partial one falls through to the error and its suggestions.
    if (compiled.id.str() != rule) continue;
    return json ? pretty_json_line(card_json(compiled)) : card_text(compiled);
  }
  return Unexpected(unknown_rule_error(project, rule));
}

CommandResult run_rules(const RulesArgs& args) {
  auto project =
      engine::load_project(args.path, args.config, /*use_cache=*/false, engine::QueriesMark::Read);
  if (!project) return Unexpected(CliError::from(project.error()));
  return print(rules_listing(*project, args.json));
}

CommandResult run_explain(const ExplainArgs& args) {
  auto project =
      engine::load_project(args.path, args.config, /*use_cache=*/false, engine::QueriesMark::Read);
  if (!project) return Unexpected(CliError::from(project.error()));
  return print(explain_rule(*project, args.rule, args.json));
}

}  // namespace ostrivel::cli
