#pragma once
/// The `rules` and `explain` commands: the configured rules and one rule's card, as text or as
/// pretty-printed JSON, from the loaded project alone (no file is checked).

#include <string>
#include <string_view>

#include "cli/cli_error.h"
#include "cli/commands.h"
#include "cli/dispatch.h"
#include "core/result.h"
#include "engine/project.h"

namespace ostrivel::cli {

/// The rule listing of `rules`: three lines per rule, then the count line; with `json`, the
/// listing object (`declared`, `enabled`, `rules`, `version`).
std::string rules_listing(const engine::Project& project, bool json);

/// The card of the rule whose id text is `rule`, byte for byte; no such rule is
/// "no rule `{}` is configured{}\n  configured: {}" with the ids that contain `rule` or that
/// `rule` contains as suggestions.
Result<std::string, CliError> explain_rule(const engine::Project& project, std::string_view rule,
                                           bool json);

/// `rules`: loads the project without the cache and prints the listing.
CommandResult run_rules(const RulesArgs& args);

/// `explain`: loads the project without the cache and prints one rule's card.
CommandResult run_explain(const ExplainArgs& args);

}  // namespace ostrivel::cli
