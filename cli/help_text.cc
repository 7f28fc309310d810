/*
 * Builds help and usage texts from a `CommandSpec`. `help_text` first settles on the short or long
 * layout, then turns subcommands and arguments into `Entry` rows, and hands them to `add_section`
 * for writing. The column width is measured over all rows that share it before any of them is
 * written, because the padding depends on it. No state is kept between calls.
 */
#include "cli/help_text.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace ostrivel::cli {
namespace {

constexpr std::string_view kHelpSubcommandAbout =
    "Print this message or the help of the given subcommand(s)";
// In the long layout the help stands below the name, indented by this many spaces.
constexpr size_t kLongIndent = 10;

/// One line of a help section: the name column (split into a literal part and a plain part, so
/// that value names stay unstyled) and the help text.
struct Entry {
  std::string literal;
  std::string placeholder;
  std::string help;
  // Counted in bytes, which equals the columns on screen for ASCII names.
  size_t width() const { return literal.size() + placeholder.size(); }
};

// Tells whether `-h` and `--help` differ for this command. One long text, on the command or on a
// single argument, is enough.
bool has_long_texts(const CommandSpec& command) {
  if (!command.long_about.empty()) return true;
  return std::any_of(command.args.begin(), command.args.end(),
                     [](const ArgSpec& arg) { return !arg.long_help.empty(); });
}

// A default of "human" adds "[default: human]", after a space in the short form and as a paragraph
// of its own in the long one.
std::string with_default(const ArgSpec& arg, const std::string& help, HelpLength length) {
  if (!arg.default_value) return help;
  std::string shown = "[default: " + *arg.default_value + "]";
  if (length == HelpLength::kLong) return help + "\n\n" + shown;
  return help + " " + shown;
}

Entry arg_entry(const ArgSpec& arg, HelpLength length) {
  // An argument without a long text falls back to its short one, so it is not left blank among
  // long entries.
  const std::string& help =
      length == HelpLength::kLong && !arg.long_help.empty() ? arg.long_help : arg.help;
  Entry entry;
  if (arg.positional()) {
    entry.literal = arg_display(arg);
  } else {
    // The four spaces take the place of "-h, ", which lines up the long names with `--help` and
    // `--version`.
    entry.literal = "    --" + arg.long_name;
    if (arg.kind != ValueKind::kFlag) entry.placeholder = " <" + arg.value_name + ">";
  }
  entry.help = with_default(arg, help, length);
  return entry;
}

// Indents line by line but leaves empty lines bare, so no trailing spaces arise. The `<=` lets an
// empty text still produce one line break.
void add_indented(StyledText& out, std::string_view text, size_t indent) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty()) out.plain(std::string(indent, ' ')).plain(line);
    out.plain("\n");
    // After the last line `end` is the text's size, so this steps past it and ends the loop.
    start = end + 1;
  }
}

void add_section(StyledText& out, std::string_view heading, const std::vector<Entry>& entries,
                 size_t width, HelpLength layout) {
  // An empty section leaves out its heading too.
  if (entries.empty()) return;
  out.plain("\n").heading(heading).plain("\n");
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    out.plain("  ").literal(entry.literal).plain(entry.placeholder);
    if (layout == HelpLength::kLong) {
      out.plain("\n");
      add_indented(out, entry.help, kLongIndent);
      // Separates entries but does not follow the last one, since the next section begins with its
      // own blank line.
      if (i + 1 < entries.size()) out.plain("\n");
    } else {
      // The subtraction is unsigned, so `width` must not be below any entry's own width; callers
      // get it from `widest`. With a width of 15, a 6-byte name is followed by 11 spaces.
      out.plain(std::string(width - entry.width() + 2, ' ')).plain(entry.help).plain("\n");
    }
  }
}

size_t widest(const std::vector<Entry>& a, const std::vector<Entry>& b) {
  size_t width = 0;
  for (const Entry& entry : a) width = std::max(width, entry.width());
  for (const Entry& entry : b) width = std::max(width, entry.width());
  return width;
}

}  // namespace

std::string arg_display(const ArgSpec& arg) {
  if (arg.positional()) {
    return arg.required ? "<" + arg.value_name + ">" : "[" + arg.value_name + "]";
  }
  if (arg.kind == ValueKind::kFlag) return "--" + arg.long_name;
  return "--" + arg.long_name + " <" + arg.value_name + ">";
}

StyledText usage_line(std::string_view program, const CommandSpec* sub) {
  StyledText out;
  out.literal(program);
  if (sub == nullptr) return out.plain(" <COMMAND>");
  out.plain(" ").literal(sub->name).plain(" [OPTIONS]");
  for (const ArgSpec& arg : sub->args) {
    // Options are summed up by "[OPTIONS]"; only positionals are spelled out, in declaration
    // order.
    if (arg.positional()) out.plain(" ").plain(arg_display(arg));
  }
  return out;
}

StyledText help_text(std::string_view program, const CommandSpec& root, const CommandSpec* sub,
                     HelpLength length) {
  const CommandSpec& command = sub != nullptr ? *sub : root;
  const bool long_texts = has_long_texts(command);
  // A command without long texts keeps the compact layout even for `--help`, so both requests
  // print the same.
  const HelpLength layout = long_texts ? length : HelpLength::kShort;

  StyledText out;
  const std::string& about = layout == HelpLength::kLong && !command.long_about.empty()
                                 ? command.long_about
                                 : command.about;
  out.plain(about).plain("\n\n").heading("Usage:").plain(" ").append(usage_line(program, sub));
  out.plain("\n");

  std::vector<Entry> commands;
  for (const CommandSpec& subcommand : command.subcommands) {
    commands.push_back({subcommand.name, "", subcommand.about});
  }
  // The `help` row is in no declaration, so it is added here, after the declared subcommands and
  // only where there are some.
  if (!command.subcommands.empty()) {
    commands.push_back({"help", "", std::string(kHelpSubcommandAbout)});
  }

  std::vector<Entry> positionals;
  std::vector<Entry> options;
  for (const ArgSpec& arg : command.args) {
    (arg.positional() ? positionals : options).push_back(arg_entry(arg, layout));
  }
  std::string help_help = "Print help";
  // The hint at the other form appears only if that form would show something different.
  if (long_texts) {
    help_help +=
        layout == HelpLength::kLong ? " (see a summary with '-h')" : " (see more with '--help')";
  }
  options.push_back({"-h, --help", "", help_help});
  if (!command.version.empty()) options.push_back({"-V, --version", "", "Print version"});

  // Subcommands are listed compactly even in long help, with a width of their own.
  add_section(out, "Commands:", commands, widest(commands, {}), HelpLength::kShort);
  // One width for both sections keeps their help columns aligned with each other.
  const size_t width = widest(positionals, options);
  add_section(out, "Arguments:", positionals, width, layout);
  add_section(out, "Options:", options, width, layout);
  return out;
}

}  // namespace ostrivel::cli
