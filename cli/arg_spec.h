#pragma once
/// The declarative form of a command line: commands, their arguments and help texts, as data
/// for the parser in `arg_parser.h`.

#include <optional>
#include <string>
#include <vector>

namespace ostrivel::cli {

/// What an argument takes and how its value is checked.
enum class ValueKind {
  kFlag,      ///< no value; present or not
  kText,      ///< any valid UTF-8 text, the empty one included
  kPath,      ///< an operating-system string taken as typed, never empty
  kUnsigned,  ///< a decimal unsigned 64-bit integer
};

/// One argument of a command: a positional when `long_name` is empty, else a long option.
struct ArgSpec {
  std::string id;
  std::string long_name;   ///< without the leading "--"
  std::string value_name;  ///< shown as <NAME> or [NAME]; unused by flags
  ValueKind kind = ValueKind::kFlag;
  std::optional<std::string> default_value;
  bool required = false;
  std::string help;                         ///< the short help, one line
  std::string long_help;                    ///< shown by --help in place of `help` when not empty
  std::vector<std::string> conflicts_with;  ///< ids of arguments that may not be given with it

  bool positional() const { return long_name.empty(); }
};

/// A command: the top level, or one of its subcommands. A command with subcommands requires
/// one and gets a `help` subcommand listed after them; it takes no arguments of its own.
struct CommandSpec {
  std::string name;
  std::string version;  ///< when not empty, -V and --version print the name and this
  std::string about;
  std::string long_about;  ///< shown by --help in place of `about` when not empty
  std::vector<ArgSpec> args;
  std::vector<CommandSpec> subcommands;
};

}  // namespace ostrivel::cli
