#pragma once
/// The program's command line: the declaration of its five commands and the parsed values.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "cli/arg_parser.h"
#include "cli/arg_spec.h"
#include "core/result.h"

namespace ostrivel::cli {

/// The arguments of `check`, in declaration order.
struct CheckArgs {
  std::filesystem::path path = ".";
  std::optional<std::filesystem::path> config;
  std::string format = "human";
  bool warn_only = false;
  std::optional<std::uint64_t> timeout;  ///< milliseconds; 0 passes the parser
  bool no_cache = false;
  std::optional<std::string> since;  ///< a git ref, as typed
  bool staged = false;
  bool profile = false;
  bool fix = false;
  bool report_unused_suppressions = false;
  bool watch = false;

  friend bool operator==(const CheckArgs&, const CheckArgs&) = default;
};

/// The arguments of `server`.
struct ServerArgs {
  std::filesystem::path path = ".";
  std::optional<std::filesystem::path> config;
  std::string protocol = "lsp";

  friend bool operator==(const ServerArgs&, const ServerArgs&) = default;
};

/// The arguments of `init`.
struct InitArgs {
  std::filesystem::path path = ".";
  bool force = false;

  friend bool operator==(const InitArgs&, const InitArgs&) = default;
};

/// The arguments of `rules`.
struct RulesArgs {
  std::filesystem::path path = ".";
  std::optional<std::filesystem::path> config;
  bool json = false;

  friend bool operator==(const RulesArgs&, const RulesArgs&) = default;
};

/// The arguments of `explain`.
struct ExplainArgs {
  std::string rule;
  std::filesystem::path path = ".";
  std::optional<std::filesystem::path> config;
  bool json = false;

  friend bool operator==(const ExplainArgs&, const ExplainArgs&) = default;
};

/// One variant per subcommand, in the order help lists them.
using Commands = std::variant<CheckArgs, ServerArgs, InitArgs, RulesArgs, ExplainArgs>;

/// The parsed command line.
struct Cli {
  Commands command;

  friend bool operator==(const Cli&, const Cli&) = default;
};

/// Which files a check run covers.
struct Selection {
  enum class Kind { kAll, kSince, kStaged };
  Kind kind = Kind::kAll;
  std::string ref;  ///< the git ref of `kSince`, as typed

  friend bool operator==(const Selection&, const Selection&) = default;
};

/// The selection that `--since` and `--staged` give; `since` is looked at first.
Selection selection_of(const CheckArgs& args);

/// The declaration of the whole command line: the top-level command with its subcommands.
CommandSpec cli_declaration();

/// `command` with the five subcommands added, each with its arguments in declaration order.
CommandSpec augment_subcommands(CommandSpec command);

/// The `Cli` of a successful match of `cli_declaration()`.
Cli from_arg_matches(const Matches& matches);

/// Declaration, match and conversion in one step: the `Cli`, or what to print and the status
/// when help, version or a usage error ends the parse.
Result<Cli, ParseExit> parse_cli(std::span<const std::string> args);

}  // namespace ostrivel::cli
