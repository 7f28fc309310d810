#pragma once
/// A small command-line parser over a `CommandSpec`: long options with a value after "=" or as
/// the next argument, positionals, "--", per-command help, version, conflicts, repeated
/// arguments, typed values and hints for near misspellings.

#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "cli/arg_spec.h"
#include "cli/styled_text.h"
#include "core/result.h"

namespace ostrivel::cli {

/// The value of one matched argument: the text as typed (bytes), and the number for
/// `ValueKind::kUnsigned`. A flag's text is empty.
struct ArgValue {
  std::string text;
  std::uint64_t number = 0;
};

/// A successful match: the chosen subcommand and the value of every argument that was given
/// or has a default, by id. A flag is present only when it was given.
struct Matches {
  std::string subcommand;
  std::map<std::string, ArgValue> values;

  bool has(const std::string& id) const { return values.contains(id); }
};

/// The stream that parser output belongs on.
enum class OutputStream { kStdout, kStderr };

/// Why the parse ended without matches: help, version or a usage error, with what to print
/// where and the exit status.
struct ParseExit {
  StyledText text;
  OutputStream stream = OutputStream::kStdout;
  std::uint8_t status = 0;
};

/// Matches `args` against `root`. `args[0]` is the path the program was invoked by; its last
/// component names the program in usage lines.
Result<Matches, ParseExit> parse_args(const CommandSpec& root, std::span<const std::string> args);

}  // namespace ostrivel::cli
