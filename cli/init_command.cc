/*
 * Sets up a project folder with a starter configuration and a sample rule and, where the folder
 * holds `.git`, an ignore entry for the cache. `run_init` looks for both starter files before it
 * writes, so a refusal for existing files changes nothing. After that the steps run in order and
 * the first failure ends the command, leaving earlier files in place. What was done is printed
 * only once all of it has succeeded.
 */
#include "cli/init_command.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "cli/output.h"
#include "core/file_io.h"
#include "core/text.h"

namespace ostrivel::cli {

// The `./ostrivel/rules/no-debugger` import has to match the place where `run_init` writes
// `kStarterRule`; move one and the other must follow.
const std::string_view kStarterConfig =
    "import { defineConfig } from 'ostrivel'\n"
    "import noDefaultExport from 'ostrivel/no-default-export'\n"
    "\n"
    "import noDebugger from './ostrivel/rules/no-debugger'\n"
    "\n"
    "export default defineConfig({\n"
    "  include: ['src/**/*.{ts,tsx}'],\n"
    "  exclude: ['**/*.{test,spec}.{ts,tsx}'],\n"
    "\n"
    "  rules: [noDefaultExport, noDebugger],\n"
    "})\n";

// The closing message of `run_init` names this rule's id, `local/no-debugger`, so the two must
// change together.
const std::string_view kStarterRule =
    "import { defineRule } from 'ostrivel'\n"
    "\n"
    "export default defineRule({\n"
    "  id: 'local/no-debugger',\n"
    "  severity: 'error',\n"
    "\n"
    "  // The card is not documentation. It is fed back to whoever has to act on the\n"
    "  // violation \u2014 increasingly an agent \u2014 so `remediation` is the field worth the "
    "effort.\n"
    "  card: {\n"
    "    message: 'debugger statement',\n"
    "    remediation: 'remove it before committing',\n"
    "    examples: {\n"
    "      bad: 'function pay() { debugger; }',\n"
    "      good: 'function pay() { /* ... */ }',\n"
    "    },\n"
    "  },\n"
    "\n"
    "  // Cheap and exact: a file whose bytes never contain `debugger` is never parsed.\n"
    "  gates: {\n"
    "    fileContains: ['debugger'],\n"
    "  },\n"
    "\n"
    "  // The query is the gate that matters. The engine matches it natively; only matches "
    "reach `check`,\n"
    "  // which is what keeps a JavaScript rule affordable.\n"
    "  query: '(debugger_statement) @stmt',\n"
    "\n"
    "  check(ctx, m) {\n"
    "    ctx.report(m.stmt)\n"
    "  },\n"
    "})\n";

namespace {

namespace fs = std::filesystem;

// The second line must be one that `names_cache_folder` accepts. Otherwise every further `init`
// would append the block again.
constexpr std::string_view kGitignoreLines = "# ostrivel's content-addressed cache\n.ostrivel/\n";

// The root as given joined with `name`: one "/" between them unless the root is empty or ends
// with one.
fs::path joined(const fs::path& root, std::string_view name) {
  // "." gives "./ostrivel.config.ts", "a/" gives "a/ostrivel.config.ts", and an empty root gives
  // the bare name.
  std::string text = root.native();
  if (!text.empty() && !text.ends_with('/')) text += '/';
  text += name;
  return text;
}

// Whether the file system can report the path's metadata, links followed.
bool reports_metadata(const fs::path& path) {
  // A dangling link counts as absent, and so does a path whose folder may not be searched: false
  // means no answer, not proof that nothing is there.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// For messages only. A path may hold bytes that are not UTF-8, so file operations use the path
// itself.
std::string shown(const fs::path& path) { return core::decode_utf8_lossy(path.native()); }

Result<void, CliError> write_starter(const fs::path& path, std::string_view text, bool force) {
  // The rule lies two folders below the root, so these may have to be made first; folders that
  // exist already are no error. With an empty root the configuration has no parent and there is
  // nothing to create.
  if (path.has_parent_path()) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) return Unexpected(cannot_create_error(path.parent_path(), os_error_text(error)));
  }
  // Without --force nothing may be there, not even a dangling link; with it, a link is itself
  // replaced and what it points to is left alone.
  auto written = force ? core::replace_file(path, text) : core::create_new_file(path, text);
  if (!written) return Unexpected(cannot_write_error(path, core::os_error_text(written.error())));
  return Ok{};
}

// Adds the cache folder to `.gitignore`; true when the file was rewritten.
Result<bool, CliError> update_gitignore(const fs::path& path) {
  std::string old_text;
  if (auto read = core::read_whole_file(path, /*follow_link=*/true)) {
    // Only a missing file counts as empty text. Any other read error stops here, because going on
    // would replace content that was not read.
    old_text = std::move(read).value();
  } else if (read.error() != ENOENT) {
    return Unexpected(cannot_write_error(path, core::os_error_text(read.error())));
  }
  std::optional<std::string> text = gitignore_with_cache(old_text);
  // The folder is already listed, so the file is not touched.
  if (!text) return false;
  if (auto written = core::replace_file(path, *text); !written) {
    return Unexpected(cannot_write_error(path, core::os_error_text(written.error())));
  }
  return true;
}

}  // namespace

// Matches the whole line apart from surrounding white space, with or without the final slash.
// Longer patterns and comments that merely mention the folder do not count.
bool names_cache_folder(std::string_view line) {
  const std::string decoded = core::decode_utf8_lossy(line);
  const std::string_view trimmed = core::trim_white_space(decoded);
  return trimmed == ".ostrivel/" || trimmed == ".ostrivel";
}

// Null means that a line already names the folder. Otherwise "dist" becomes "dist", a blank line
// and the two cache lines, while an empty text becomes just those two lines.
std::optional<std::string> gitignore_with_cache(std::string_view old_text) {
  for (std::string_view rest = old_text; !rest.empty();) {
    const size_t end = rest.find('\n');
    if (names_cache_folder(rest.substr(0, end))) return std::nullopt;
    // The last line had no line break. Going on would compute `npos + 1`, which wraps to 0, and
    // the loop would never advance.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::string text(old_text);
  if (!text.empty()) {
    // Ends an unfinished last line first, or the added text would run on from it and change that
    // pattern.
    if (!text.ends_with('\n')) text += '\n';
    text += '\n';
  }
  text += kGitignoreLines;
  return text;
}

CommandResult run_init(const InitArgs& args) {
  const fs::path config = joined(args.path, "ostrivel.config.ts");
  const fs::path rule = joined(args.path, "ostrivel/rules/no-debugger.ts");

  std::vector<std::string> present;
  // Both paths are looked at before anything is reported, so the message lists each file that is
  // in the way.
  for (const fs::path* path : {&config, &rule}) {
    if (reports_metadata(*path)) present.push_back("    " + shown(*path));
  }
  if (!present.empty() && !args.force) {
    return Unexpected(
        CliError(fmt::format("{} already exist(s):\n{}\n  pass --force to overwrite",
                             present.size() == 1 ? "a file" : "files", fmt::join(present, "\n"))));
  }

  // Written before the rule; if the rule then fails, the configuration stays.
  if (auto written = write_starter(config, kStarterConfig, args.force); !written) {
    return Unexpected(std::move(written).error());
  }
  if (auto written = write_starter(rule, kStarterRule, args.force); !written) {
    return Unexpected(std::move(written).error());
  }
  bool gitignore_added = false;
  // Either a `.git` folder or a `.git` file will do, but it must lie directly in the given path;
  // parent folders are not searched.
  if (reports_metadata(joined(args.path, ".git"))) {
    auto updated = update_gitignore(joined(args.path, ".gitignore"));
    if (!updated) return Unexpected(std::move(updated).error());
    gitignore_added = *updated;
  }

  std::string out = fmt::format("created {}\ncreated {}\n", shown(config), shown(rule));
  if (gitignore_added) out += "added .ostrivel/ to .gitignore\n";
  out +=
      "\nrun `ostrivel check` to try it, and `ostrivel explain local/no-debugger` to see what a "
      "rule card looks like\n";
  // A failed write to stdout fails the command, although the files are in place by then.
  if (auto written = write_stdout(out); !written) return Unexpected(std::move(written).error());
  return ExitStatus{0};
}

}  // namespace ostrivel::cli
