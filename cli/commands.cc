/*
 * Declares the command line as data and turns a parsed result into typed argument structs.
 * parse_cli builds the CommandSpec tree, gives it to parse_args and passes the resulting Matches
 * to from_arg_matches, which picks a struct by subcommand name. The two halves meet only through
 * strings: the id in a declaration is the key looked up in Matches, so renaming one means changing
 * both. The compiler does not notice a mismatch.
 */
#include "cli/commands.h"

#include <string>
#include <utility>
#include <vector>

namespace ostrivel::cli {
namespace {

// long_name is left unset, which is what separates this spec from one built by option.
ArgSpec positional(std::string id, std::string value_name, ValueKind kind, std::string help) {
  ArgSpec arg;
  arg.id = std::move(id);
  arg.value_name = std::move(value_name);
  arg.kind = kind;
  arg.help = std::move(help);
  return arg;
}

// Because of the default, the conversion code reads `path` without first testing that it was
// given.
ArgSpec path_arg(std::string help) {
  ArgSpec arg = positional("path", "PATH", ValueKind::kPath, std::move(help));
  // Constructed, not assigned from the literal: GCC 12 at -O3 sees a false overlap in the
  // assignment (-Wrestrict).
  arg.default_value = std::string(".");
  return arg;
}

ArgSpec option(std::string id, std::string long_name, std::string value_name, ValueKind kind,
               std::string help) {
  ArgSpec arg;
  arg.id = std::move(id);
  arg.long_name = std::move(long_name);
  arg.value_name = std::move(value_name);
  arg.kind = kind;
  arg.help = std::move(help);
  return arg;
}

// A flag is an option with an empty value name and kind kFlag. Its id uses underscores where the
// long name has hyphens, as in `warn_only` and `warn-only`, and the id is the one the conversion
// code looks up.
ArgSpec flag(std::string id, std::string long_name, std::string help, std::string long_help = "") {
  ArgSpec arg = option(std::move(id), std::move(long_name), "", ValueKind::kFlag, std::move(help));
  arg.long_help = std::move(long_help);
  return arg;
}

ArgSpec config_arg(std::string help) {
  return option("config", "config", "CONFIG", ValueKind::kPath, std::move(help));
}

// Takes the spec by value and returns it, so that calls can be nested inside an argument list.
ArgSpec with_default(ArgSpec arg, std::string value) {
  arg.default_value = std::move(value);
  return arg;
}

// The conflict is recorded on this argument alone: `since` names `staged`, while the `staged`
// entry names nothing.
ArgSpec conflicting(ArgSpec arg, std::string other) {
  arg.conflicts_with.push_back(std::move(other));
  return arg;
}

CommandSpec check_command() {
  CommandSpec check;
  check.name = "check";
  check.about = "Check a project against its rules";
  // `path` and `format` have defaults and are read unconditionally by check_args; `config`,
  // `timeout` and `since` have none, so it tests for them first. `format` is declared as plain
  // text, which leaves refusing an unknown name to validate_check_options.
  check.args = {
      path_arg("Project root. Defaults to the current directory"),
      config_arg("Config file. Defaults to `ostrivel.config.ts` in the project root"),
      with_default(option("format", "format", "FORMAT", ValueKind::kText, "Output format"),
                   "human"),
      flag("warn_only", "warn-only", "Report violations but exit 0, for a phased rollout"),
      option("timeout", "timeout", "TIMEOUT", ValueKind::kUnsigned,
             "Global wall-clock budget in milliseconds"),
      flag("no_cache", "no-cache", "Recompute everything, ignoring and not writing the cache",
           "Recompute everything, ignoring and not writing the cache.\n\nFor diagnosing a "
           "suspected stale result. If one is ever found this way, the cache key is missing an "
           "input — that is a bug, not a reason to keep the flag on."),
      conflicting(option("since", "since", "REF", ValueKind::kText,
                         "Check only files changed against a git ref"),
                  "staged"),
      flag("staged", "staged", "Check only files staged in the index. The pre-commit default"),
      flag("profile", "profile", "Report where the run spent its time, per rule",
           "Report where the run spent its time, per rule.\n\nThe split between query matching "
           "and handler execution is what tells an author whether their query or their code is "
           "the problem."),
      flag("fix", "fix", "Apply the safe fixes rules offered, then report what is left",
           "Apply the safe fixes rules offered, then report what is left.\n\nOnly fixes a rule "
           "marked as preserving behavior. A fix it did not mark is a suggestion, and a "
           "suggestion is shown rather than applied."),
      flag("report_unused_suppressions", "report-unused-suppressions",
           "Also report suppressions that silenced nothing",
           "Also report suppressions that silenced nothing.\n\nHygiene: a suppression whose "
           "violation no longer exists documents a decision about code that has changed, and "
           "nothing else will ever say so."),
      conflicting(
          flag("watch", "watch", "Re-check whenever the project changes, until interrupted",
               "Re-check whenever the project changes, until interrupted.\n\nA foreground loop, "
               "not a daemon: it holds nothing a fresh run would not rebuild, and Ctrl-C ends "
               "it. The warm cache is what makes each re-run fast."),
          "fix"),
  };
  return check;
}

CommandSpec server_command() {
  CommandSpec server;
  server.name = "server";
  server.about = "Serve diagnostics to an editor or an agent host, over stdio";
  server.long_about =
      "Serve diagnostics to an editor or an agent host, over stdio.\n\nJSON-RPC 2.0 on stdin "
      "and stdout. Nothing is printed to stdout that is not a protocol message — a stray line "
      "there desynchronizes the client for good.";
  // `protocol` is plain text too, so the declaration itself does not limit it to the two names in
  // its help.
  server.args = {
      path_arg("Project root"),
      config_arg("Config file"),
      with_default(option("protocol", "protocol", "PROTOCOL", ValueKind::kText,
                          "Which protocol to speak: `lsp` for an editor, `mcp` for an agent host"),
                   "lsp"),
  };
  return server;
}

CommandSpec init_command() {
  CommandSpec init;
  init.name = "init";
  init.about = "Write a starter config and a first rule";
  init.args = {
      path_arg("Project root. Defaults to the current directory"),
      flag("force", "force", "Overwrite an existing config"),
  };
  return init;
}

CommandSpec rules_command() {
  CommandSpec rules;
  rules.name = "rules";
  rules.about = "List the rules a project has configured";
  rules.args = {
      path_arg("Project root"),
      config_arg("Config file"),
      flag("json", "json", "Emit the listing as JSON"),
  };
  return rules;
}

CommandSpec explain_command() {
  CommandSpec explain;
  explain.name = "explain";
  explain.about = "Print one rule's card: what it checks, and what to do about it";
  // The rule is held in a variable because positional has no parameter for required. Being
  // required, it needs no default, and from_arg_matches reads it without a test.
  ArgSpec rule = positional("rule", "RULE", ValueKind::kText,
                            "The rule id, as it appears in output — `ostrivel/no-default-export`");
  rule.required = true;
  explain.args = {
      std::move(rule),
      path_arg("Project root"),
      config_arg("Config file"),
      flag("json", "json", "Emit the card as JSON"),
  };
  return explain;
}

// at() throws when the id is absent, so call this only for an argument that has a default or was
// tested with has. text_of has the same precondition.
std::filesystem::path path_of(const Matches& matches, const std::string& id) {
  return std::filesystem::path(matches.values.at(id).text);
}

std::optional<std::filesystem::path> optional_path(const Matches& matches, const std::string& id) {
  // An option that was not given becomes nullopt here, before path_of could throw on it.
  if (!matches.has(id)) return std::nullopt;
  return path_of(matches, id);
}

std::string text_of(const Matches& matches, const std::string& id) {
  return matches.values.at(id).text;
}

CheckArgs check_args(const Matches& m) {
  CheckArgs args;
  args.path = path_of(m, "path");
  args.config = optional_path(m, "config");
  args.format = text_of(m, "format");
  args.warn_only = m.has("warn_only");
  // The number is read from the parsed value, not from its text. A given 0 is kept as it is,
  // distinct from unset, so that validate_check_options can refuse it.
  if (m.has("timeout")) args.timeout = m.values.at("timeout").number;
  args.no_cache = m.has("no_cache");
  if (m.has("since")) args.since = text_of(m, "since");
  args.staged = m.has("staged");
  args.profile = m.has("profile");
  args.fix = m.has("fix");
  args.report_unused_suppressions = m.has("report_unused_suppressions");
  args.watch = m.has("watch");
  return args;
}

}  // namespace

// `since` wins if both fields are set. The declaration makes the two options conflict, so the
// order matters only for a CheckArgs filled in some other way. A staged selection carries an empty
// ref because it compares against none.
Selection selection_of(const CheckArgs& args) {
  if (args.since) return Selection{Selection::Kind::kSince, *args.since};
  if (args.staged) return Selection{Selection::Kind::kStaged, ""};
  return Selection{};
}

// Appends to whatever subcommands the given spec already has. A command added here also needs a
// branch in from_arg_matches.
CommandSpec augment_subcommands(CommandSpec command) {
  command.subcommands.push_back(check_command());
  command.subcommands.push_back(server_command());
  command.subcommands.push_back(init_command());
  command.subcommands.push_back(rules_command());
  command.subcommands.push_back(explain_command());
  return command;
}

CommandSpec cli_declaration() {
  CommandSpec root;
  root.name = "ostrivel";
  root.version = OSTRIVEL_VERSION;
  root.about = "Deterministic, AST-based architectural conformance checking";
  return augment_subcommands(std::move(root));
}

// Every name without a branch, even an empty one, ends at check_args, which then throws if `path`
// or `format` is missing from the matches.
Cli from_arg_matches(const Matches& m) {
  const std::string& name = m.subcommand;
  if (name == "server") {
    // These structs are filled by position, so the values must follow the order of their members.
    return Cli{ServerArgs{path_of(m, "path"), optional_path(m, "config"), text_of(m, "protocol")}};
  }
  if (name == "init") return Cli{InitArgs{path_of(m, "path"), m.has("force")}};
  if (name == "rules") {
    return Cli{RulesArgs{path_of(m, "path"), optional_path(m, "config"), m.has("json")}};
  }
  if (name == "explain") {
    return Cli{ExplainArgs{text_of(m, "rule"), path_of(m, "path"), optional_path(m, "config"),
                           m.has("json")}};
  }
  return Cli{check_args(m)};
}

Result<Cli, ParseExit> parse_cli(std::span<const std::string> args) {
  const CommandSpec declaration = cli_declaration();
  Result<Matches, ParseExit> matches = parse_args(declaration, args);
  // The parser's exit is handed to the caller unchanged; nothing is converted in that case.
  if (!matches) return Unexpected(std::move(matches).error());
  // For `check src --staged`, the matches hold `src` as the path and the default `human` as the
  // format, and the result is a CheckArgs with staged set and since empty.
  return from_arg_matches(*matches);
}

}  // namespace ostrivel::cli
