/*
 * Turns the program's arguments into either a Matches or a ParseExit that says what to print,
 * where and with which status. parse_args judges the first argument after the program's path: help
 * and version end there, and a subcommand name hands everything after it to a SubcommandParser.
 * That parser walks its arguments once, recording values as they come, and only then checks
 * conflicts and required arguments and fills in defaults. Help and version leave through the error
 * side of Result just as usage errors do, so a caller tells them apart by stream and status.
 */
#include "cli/arg_parser.h"

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/help_text.h"
#include "cli/similarity.h"
#include "core/text.h"

namespace ostrivel::cli {
namespace {

// Handled apart from the declared subcommands: parse_args compares it before the lookup, and
// subcommand_names adds it by hand.
constexpr std::string_view kHelpSubcommand = "help";

/// Builds the usage-error report: the message, optional tips, the usage line and a pointer to
/// --help.
class UsageError {
 public:
  UsageError(std::string_view program, const CommandSpec* sub) : program_(program), sub_(sub) {
    message_.error("error:").plain(" ");
  }
  StyledText& message() { return message_; }
  UsageError& tip(const StyledText& tip) {
    tips_.push_back(tip);
    return *this;
  }

  // Consumes the message, so it can run once. The newlines leave one blank line between blocks:
  // without tips the message is followed by a blank line and the usage; two tips stand on
  // consecutive lines with a blank line before and after the pair.
  ParseExit finish() && {
    StyledText out = std::move(message_);
    out.plain("\n");
    for (const StyledText& tip : tips_) out.plain("\n  ").valid("tip:").plain(" ").append(tip);
    if (!tips_.empty()) out.plain("\n");
    out.plain("\n").heading("Usage:").plain(" ").append(usage_line(program_, sub_));
    out.plain("\n\nFor more information, try '").literal("--help").plain("'.\n");
    return ParseExit{std::move(out), OutputStream::kStderr, 2};
  }

 private:
  std::string_view program_;
  const CommandSpec* sub_;
  StyledText message_;
  std::vector<StyledText> tips_;
};

Unexpected<ParseExit> fail(UsageError error) { return Unexpected(std::move(error).finish()); }

std::string quoted_lossy(std::string_view text) { return core::decode_utf8_lossy(text); }

StyledText similar_tip(std::string_view kind, std::string_view suggestion) {
  StyledText tip;
  tip.plain("a similar ").plain(kind).plain(" exists: '").valid(suggestion).plain("'");
  return tip;
}

StyledText dash_value_tip(std::string_view arg) {
  StyledText tip;
  const std::string shown = quoted_lossy(arg);
  tip.plain("to pass '").valid(shown).plain("' as a value, use '").valid("-- " + shown);
  tip.plain("'");
  return tip;
}

/// The value check of one argument; an error text when the value does not fit its kind.
std::optional<std::string> check_value(const ArgSpec& arg, std::string_view text, ArgValue& value) {
  value.text = std::string(text);
  switch (arg.kind) {
    case ValueKind::kFlag:
      return std::nullopt;
    case ValueKind::kText:
      // An empty text passes here, so --format= is left for the command to judge.
      if (!core::is_valid_utf8(text)) return "invalid UTF-8 was detected";
      return std::nullopt;
    case ValueKind::kPath:
      if (text.empty()) return "a path must not be empty";
      return std::nullopt;
    case ValueKind::kUnsigned: {
      if (text.empty()) return "a decimal whole number is expected, not an empty text";
      for (char c : text) {
        if (c < '0' || c > '9') return "a decimal whole number (digits only) is expected";
      }
      // With digits only, overflow is the one failure left: 18446744073709551615 fits, and one
      // more gives result_out_of_range.
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value.number);
      if (ec == std::errc::result_out_of_range) return "the number does not fit in 64 bits";
      if (ec != std::errc() || end != text.data() + text.size()) {
        return "a decimal whole number (digits only) is expected";
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

ParseExit help_exit(std::string_view program, const CommandSpec& root, const CommandSpec* sub,
                    HelpLength length) {
  return ParseExit{help_text(program, root, sub, length), OutputStream::kStdout, 0};
}

// Candidates for a spelling hint. help and version are added by hand because the parser handles
// them without an ArgSpec; version counts only where the command has one.
std::vector<std::string> long_names(const CommandSpec& command) {
  std::vector<std::string> names;
  for (const ArgSpec& arg : command.args) {
    if (!arg.positional()) names.push_back(arg.long_name);
  }
  names.emplace_back("help");
  if (!command.version.empty()) names.emplace_back("version");
  return names;
}

std::vector<std::string> subcommand_names(const CommandSpec& root) {
  std::vector<std::string> names;
  for (const CommandSpec& sub : root.subcommands) names.push_back(sub.name);
  names.emplace_back(kHelpSubcommand);
  return names;
}

/// An argument that begins with "-" but names nothing known here.
Unexpected<ParseExit> unknown_argument(std::string_view program, const CommandSpec& command,
                                       const CommandSpec* sub, std::string_view arg) {
  UsageError error(program, sub);
  error.message().plain("unexpected argument '").invalid(quoted_lossy(arg)).plain("' found");
  if (arg.starts_with("--")) {
    // The value is cut off before comparing, so --stage=x is looked up as stage and can suggest
    // --staged. Without '=', find gives npos and the whole name stays.
    std::string_view name = arg.substr(2);
    name = name.substr(0, name.find('='));
    std::vector<std::string> names = long_names(command);
    if (std::optional<std::string> similar = closest_match(name, names)) {
      return fail(std::move(error.tip(similar_tip("argument", "--" + *similar))));
    }
  }
  return fail(std::move(error.tip(dash_value_tip(arg))));
}

Unexpected<ParseExit> unknown_subcommand(std::string_view program, const CommandSpec& root,
                                         std::string_view name) {
  UsageError error(program, nullptr);
  error.message().plain("unrecognized subcommand '").invalid(quoted_lossy(name)).plain("'");
  std::vector<std::string> names = subcommand_names(root);
  if (std::optional<std::string> similar = closest_match(name, names)) {
    error.tip(similar_tip("subcommand", *similar));
  }
  return fail(std::move(error));
}

const CommandSpec* find_subcommand(const CommandSpec& root, std::string_view name) {
  for (const CommandSpec& sub : root.subcommands) {
    if (sub.name == name) return &sub;
  }
  return nullptr;
}

/// The `help` subcommand: the long help of the subcommand named after it, or of the top level.
Result<Matches, ParseExit> parse_help_subcommand(std::string_view program, const CommandSpec& root,
                                                 std::span<const std::string> rest) {
  if (rest.empty() || rest[0] == kHelpSubcommand) {
    return Unexpected(help_exit(program, root, nullptr, HelpLength::kLong));
  }
  const CommandSpec* sub = find_subcommand(root, rest[0]);
  if (sub == nullptr) return unknown_subcommand(program, root, rest[0]);
  // Subcommands do not nest here, so in help check x the x is refused, even though check was
  // found.
  if (rest.size() > 1) {
    UsageError error(program, nullptr);
    error.message().plain("unrecognized subcommand '").invalid(quoted_lossy(rest[1])).plain("'");
    return fail(std::move(error));
  }
  return Unexpected(help_exit(program, root, sub, HelpLength::kLong));
}

/// Matches the arguments after a subcommand's name.
class SubcommandParser {
 public:
  // Keeps pointers to the positionals in declaration order, which is the order take_positional
  // fills them. The spec must outlive the parser.
  SubcommandParser(std::string_view program, const CommandSpec& root, const CommandSpec& sub)
      : program_(program), root_(root), sub_(sub) {
    for (const ArgSpec& arg : sub.args) {
      if (arg.positional()) positionals_.push_back(&arg);
    }
  }

  // Stops at the first problem or help request. Help therefore wins over conflicts, which finish()
  // checks later, but not over an unknown option that stands before it. Call it once per parser,
  // since finish() moves the matches out.
  Result<Matches, ParseExit> parse(std::span<const std::string> args) {
    bool only_positionals = false;
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& arg = args[i];
      // Only the first -- is a separator; a second one is taken as a positional.
      if (!only_positionals && arg == "--") {
        only_positionals = true;
        continue;
      }
      // Must come before the option branch, which searches only declared arguments and would
      // report --help as unknown.
      if (!only_positionals && (arg == "-h" || arg == "--help")) {
        return Unexpected(help_exit(program_, root_, &sub_,
                                    arg == "-h" ? HelpLength::kShort : HelpLength::kLong));
      }
      if (!only_positionals && arg.starts_with("--")) {
        auto taken = take_option(args, i);
        if (!taken) return Unexpected(std::move(taken).error());
        continue;
      }
      // A lone - has size 1 and passes on as a positional.
      if (!only_positionals && arg.size() > 1 && arg[0] == '-') {
        return unknown_argument(program_, sub_, &sub_, arg);
      }
      auto taken = take_positional(arg);
      if (!taken) return Unexpected(std::move(taken).error());
    }
    return finish();
  }

 private:
  using Step = Result<void, ParseExit>;

  Step take_option(std::span<const std::string> args, size_t& i) {
    std::string_view text = args[i];
    const size_t eq = text.find('=');
    // For --since=main, eq is 7 and the count 5 gives since. The leading dashes keep eq at 2 or
    // more, so eq - 2 cannot wrap; without '=' the npos count takes the rest.
    std::string_view name = text.substr(2, eq == std::string_view::npos ? eq : eq - 2);
    const ArgSpec* spec = nullptr;
    for (const ArgSpec& arg : sub_.args) {
      // Positionals have an empty long_name, which --=x would otherwise match.
      if (!arg.positional() && arg.long_name == name) spec = &arg;
    }
    if (spec == nullptr) return unknown_argument(program_, sub_, &sub_, text);
    if (Step repeated = refuse_repeat(*spec); !repeated) return repeated;

    if (spec->kind == ValueKind::kFlag) {
      if (eq != std::string_view::npos) {
        UsageError error(program_, &sub_);
        error.message().plain("unexpected value '").invalid(quoted_lossy(text.substr(eq + 1)));
        error.message().plain("' for '").literal(arg_display(*spec));
        error.message().plain("' found; no more were expected");
        return fail(std::move(error));
      }
      return record(*spec, "");
    }
    // An attached value is taken as it stands, leading dashes and further '=' signs included, so
    // --timeout=-1 gets as far as check_value.
    if (eq != std::string_view::npos) return record(*spec, text.substr(eq + 1));
    // A following argument that looks like an option is not swallowed as the value; a lone - or an
    // empty text is.
    const bool next_is_value =
        i + 1 < args.size() && !(args[i + 1].size() > 1 && args[i + 1][0] == '-');
    if (!next_is_value) {
      UsageError error(program_, &sub_);
      error.message().plain("a value is required for '").literal(arg_display(*spec));
      error.message().plain("' but none was supplied");
      if (i + 1 < args.size()) {
        StyledText tip;
        const std::string shown = quoted_lossy(args[i + 1]);
        tip.plain("to pass '").valid(shown).plain("' as the value, use '");
        tip.valid("--" + spec->long_name + "=" + shown).plain("'");
        error.tip(tip);
      }
      return fail(std::move(error));
    }
    ++i;
    return record(*spec, args[i]);
  }

  Step take_positional(std::string_view text) {
    if (next_positional_ >= positionals_.size()) {
      UsageError error(program_, &sub_);
      error.message().plain("unexpected argument '").invalid(quoted_lossy(text)).plain("' found");
      return fail(std::move(error));
    }
    return record(*positionals_[next_positional_++], text);
  }

  Step refuse_repeat(const ArgSpec& arg) {
    // Defaults are added only in finish(), so presence here means the argument was typed.
    if (!matches_.has(arg.id)) return Ok{};
    UsageError error(program_, &sub_);
    error.message().plain("the argument '").literal(arg_display(arg));
    error.message().plain("' cannot be used multiple times");
    return fail(std::move(error));
  }

  Step record(const ArgSpec& arg, std::string_view text) {
    ArgValue value;
    if (std::optional<std::string> problem = check_value(arg, text, value)) {
      UsageError error(program_, &sub_);
      error.message().plain("invalid value '").invalid(quoted_lossy(text)).plain("' for '");
      error.message().literal(arg_display(arg)).plain("': ").plain(*problem);
      return fail(std::move(error));
    }
    matches_.values.emplace(arg.id, std::move(value));
    given_.push_back(&arg);
    return Ok{};
  }

  Result<Matches, ParseExit> finish() {
    // Pairs are tried starting from the first argument typed, so the message names the earlier one
    // first: --staged --since main reports --staged against --since.
    for (const ArgSpec* first : given_) {
      for (const ArgSpec* second : given_) {
        if (!conflicts(*first, *second)) continue;
        UsageError error(program_, &sub_);
        error.message().plain("the argument '").literal(arg_display(*first));
        error.message().plain("' cannot be used with '").literal(arg_display(*second));
        error.message().plain("'");
        return fail(std::move(error));
      }
    }
    // Collected in full so that one message names them all, in declaration order. Defaults are not
    // in yet, so a required argument has to be typed even if it has one.
    std::vector<const ArgSpec*> missing;
    for (const ArgSpec& arg : sub_.args) {
      if (arg.required && !matches_.has(arg.id)) missing.push_back(&arg);
    }
    if (!missing.empty()) {
      UsageError error(program_, &sub_);
      error.message().plain("the following required arguments were not provided:");
      for (const ArgSpec* arg : missing) error.message().plain("\n  ").valid(arg_display(*arg));
      return fail(std::move(error));
    }
    for (const ArgSpec& arg : sub_.args) {
      // check_value also fills number, so a default reads like a typed value. Its verdict is
      // discarded, so the spec must give a default that fits its kind. Coming last, defaults never
      // cause a conflict or hide a missing argument.
      if (arg.default_value && !matches_.has(arg.id)) {
        ArgValue value;
        (void)check_value(arg, *arg.default_value, value);
        matches_.values.emplace(arg.id, std::move(value));
      }
    }
    matches_.subcommand = sub_.name;
    return std::move(matches_);
  }

  // It is enough for one of the two to list the other.
  static bool conflicts(const ArgSpec& a, const ArgSpec& b) {
    for (const std::string& id : a.conflicts_with) {
      if (id == b.id) return true;
    }
    for (const std::string& id : b.conflicts_with) {
      if (id == a.id) return true;
    }
    return false;
  }

  std::string_view program_;
  const CommandSpec& root_;
  const CommandSpec& sub_;
  std::vector<const ArgSpec*> positionals_;
  size_t next_positional_ = 0;
  // In the order typed, which the map in matches_ loses by sorting on id.
  std::vector<const ArgSpec*> given_;
  Matches matches_;
};

// /opt/bin/tool gives tool; no arguments, an empty path or one ending in a slash give the spec's
// name. The view points into args or root, so both must outlive it.
std::string_view program_name(std::span<const std::string> args, const CommandSpec& root) {
  if (args.empty()) return root.name;
  std::string_view path = args[0];
  const size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last.empty() ? std::string_view(root.name) : last;
}

}  // namespace

Result<Matches, ParseExit> parse_args(const CommandSpec& root, std::span<const std::string> args) {
  const std::string_view program = program_name(args, root);
  // Also covers an empty span. The text is the short help, but it goes to stderr with status 2
  // because a command was required; help_exit would report success.
  if (args.size() <= 1) {
    return Unexpected(
        ParseExit{help_text(program, root, nullptr, HelpLength::kShort), OutputStream::kStderr, 2});
  }
  // Every branch returns or breaks, so only args[1] is judged here. Options after a subcommand
  // belong to that subcommand: -V check prints the version, while check --version is an unknown
  // argument.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      return Unexpected(
          help_exit(program, root, nullptr, arg == "-h" ? HelpLength::kShort : HelpLength::kLong));
    }
    // Prints the spec's name, not the invoked one, so a renamed binary still says what it is. With
    // no version set, both spellings fall through to unknown_argument.
    if (!root.version.empty() && (arg == "-V" || arg == "--version")) {
      StyledText version;
      version.plain(root.name).plain(" ").plain(root.version).plain("\n");
      return Unexpected(ParseExit{std::move(version), OutputStream::kStdout, 0});
    }
    // The top level has no positionals, so anything after -- is surplus; a -- on its own ends in
    // the missing-subcommand error below.
    if (arg == "--") {
      if (i + 1 < args.size()) {
        UsageError error(program, nullptr);
        error.message().plain("unexpected argument '").invalid(quoted_lossy(args[i + 1]));
        error.message().plain("' found");
        return fail(std::move(error));
      }
      break;
    }
    if (arg.size() > 1 && arg[0] == '-') return unknown_argument(program, root, nullptr, arg);
    if (arg == kHelpSubcommand) return parse_help_subcommand(program, root, args.subspan(i + 1));
    const CommandSpec* sub = find_subcommand(root, arg);
    if (sub == nullptr) return unknown_subcommand(program, root, arg);
    return SubcommandParser(program, root, *sub).parse(args.subspan(i + 1));
  }
  UsageError error(program, nullptr);
  error.message().plain("'").literal(program).plain("' requires a subcommand but none was given");
  return fail(std::move(error));
}

}  // namespace ostrivel::cli
