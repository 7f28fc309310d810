#pragma once
/// Help and usage texts built from a `CommandSpec`.

#include <string>
#include <string_view>

#include "cli/arg_spec.h"
#include "cli/styled_text.h"

namespace ostrivel::cli {

/// How help is asked for: `-h` gives the short texts, `--help` and the `help` subcommand the
/// long ones where a command declares any.
enum class HelpLength { kShort, kLong };

/// The usage line's content after "Usage: ", e.g. "ostrivel check [OPTIONS] [PATH]".
/// `program` is the invoked name, `sub` the subcommand or null for the top level.
StyledText usage_line(std::string_view program, const CommandSpec* sub);

/// The whole help text of the top level (`sub` null) or of one subcommand.
StyledText help_text(std::string_view program, const CommandSpec& root, const CommandSpec* sub,
                     HelpLength length);

/// How an argument is named in messages: "--format <FORMAT>", "--staged", "[PATH]", "<RULE>".
std::string arg_display(const ArgSpec& arg);

}  // namespace ostrivel::cli
