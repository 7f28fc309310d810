// The user's manual cannot drift from the program: every runnable sample in docs/ is run
// against the built binary and must print what the manual says it prints, and the command-line
// reference must hold the exact `--help` text of every command.
//
// What counts as runnable, in each docs/*.md file, read top to bottom in one fresh project
// folder per file:
//   - a fenced block whose info string holds `file=PATH` is written to PATH (replacing it);
//   - an HTML comment that starts with `<!-- file=PATH` writes the lines up to `-->` to PATH
//     (set-up a reader does not need to see);
//   - `<!-- sample: reset -->` starts over in an empty folder;
//   - a fenced block whose info string holds `written=PATH` must equal the file PATH that the
//     commands before it wrote;
//   - a fenced block may also hold `tsc=CODE,...`: the type errors its module is meant to give;
//   - a fenced `console` block is a session: each line starting with "$ " is a command run by
//     /bin/sh in the folder, and the lines up to the next command are its expected output
//     (stdout and stderr as they interleave), ending with "[exit status N]" when N is not 0.
// Other fenced blocks are illustrations and are not run.
//
// With OSTRIVEL_UPDATE_GOLDEN=1 the expected outputs are rewritten in place from what the
// binary printed; review the change as a diff.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/test_process.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::docs {
namespace {

namespace fs = std::filesystem;
using cli::testing::Outcome;
using cli::testing::run_program;
using ostrivel::testing::read_file;
using ostrivel::testing::source_dir;
using ostrivel::testing::TempDir;

constexpr std::string_view kCommandPrompt = "$ ";
constexpr std::string_view kExitPrefix = "[exit status ";

struct Command {
  std::string text;
  std::size_t line = 0;
  std::string expected;            // with the exit line, as written
  std::size_t expected_begin = 0;  // byte range of the expected lines in the markdown file
  std::size_t expected_end = 0;
};

struct Step {
  enum class Kind { kFile, kWritten, kSession, kReset } kind;
  std::size_t line = 0;
  std::string path;                           // kFile
  std::string content;                        // kFile
  std::vector<Command> commands;              // kSession
  std::vector<std::string> type_errors = {};  // kFile: the `tsc=` codes its module must give
  std::size_t content_begin = 0;  // kWritten: byte range of the content in the markdown file
  std::size_t content_end = 0;
};

struct Line {
  std::string_view text;  // without its line feed
  std::size_t begin = 0;  // byte offset of the line
  std::size_t end = 0;    // byte offset after its line feed
};

std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t feed = text.find('\n', at);
    std::size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
    std::size_t stop = feed == std::string_view::npos ? text.size() : feed;
    lines.push_back({text.substr(at, stop - at), at, end});
    at = end;
  }
  return lines;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of `key=` among the blank-separated words of a fence's info string.
std::optional<std::string> info_value(std::string_view info, std::string_view key) {
  std::size_t at = 0;
  while (at < info.size()) {
    std::size_t space = info.find(' ', at);
    std::string_view word =
        info.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at);
    if (word.size() > key.size() && word.starts_with(key) && word[key.size()] == '=') {
      return std::string(word.substr(key.size() + 1));
    }
    if (space == std::string_view::npos) break;
    at = space + 1;
  }
  return std::nullopt;
}

std::string join_lines(const std::vector<Line>& lines, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    out.append(lines[i].text);
    out.push_back('\n');
  }
  return out;
}

std::vector<Command> parse_session(const std::vector<Line>& lines, std::size_t from,
                                   std::size_t to) {
  std::vector<Command> commands;
  for (std::size_t i = from; i < to; ++i) {
    if (!lines[i].text.starts_with(kCommandPrompt)) {
      if (commands.empty()) ADD_FAILURE() << "line " << i + 1 << ": output before any command";
      continue;
    }
    Command command;
    command.text = std::string(lines[i].text.substr(kCommandPrompt.size()));
    command.line = i + 1;
    std::size_t j = i + 1;
    while (j < to && !lines[j].text.starts_with(kCommandPrompt)) ++j;
    command.expected = join_lines(lines, i + 1, j);
    command.expected_begin = i + 1 < lines.size() ? lines[i + 1].begin : lines[i].end;
    command.expected_end = j < lines.size() ? lines[j].begin : lines.back().end;
    commands.push_back(std::move(command));
    i = j - 1;
  }
  return commands;
}

std::vector<Step> parse_manual(std::string_view text) {
  std::vector<Line> lines = split_lines(text);
  std::vector<Step> steps;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i].text;
    if (trim(line) == "<!-- sample: reset -->") {
      steps.push_back({Step::Kind::kReset, i + 1, {}, {}, {}});
      continue;
    }
    if (line.starts_with("<!-- file=")) {
      std::size_t j = i + 1;
      while (j < lines.size() && trim(lines[j].text) != "-->") ++j;
      steps.push_back({Step::Kind::kFile,
                       i + 1,
                       std::string(trim(line.substr(std::string_view("<!-- file=").size()))),
                       join_lines(lines, i + 1, j),
                       {}});
      i = j;
      continue;
    }
    if (!line.starts_with("```")) continue;
    std::string_view info = trim(line.substr(3));
    std::size_t close = i + 1;
    while (close < lines.size() && trim(lines[close].text) != "```") ++close;
    if (close == lines.size()) {
      ADD_FAILURE() << "line " << i + 1 << ": a fenced block that never closes";
      break;
    }
    std::string_view language = info.substr(0, info.find(' '));
    if (std::optional<std::string> written = info_value(info, "written")) {
      steps.push_back({Step::Kind::kWritten, i + 1, *written, join_lines(lines, i + 1, close), {}});
      steps.back().content_begin = lines[i].end;
      steps.back().content_end = lines[close].begin;
    } else if (std::optional<std::string> path = info_value(info, "file")) {
      steps.push_back({Step::Kind::kFile, i + 1, *path, join_lines(lines, i + 1, close), {}});
      if (std::optional<std::string> codes = info_value(info, "tsc")) {
        std::size_t at = 0;
        while (at <= codes->size()) {
          std::size_t comma = std::min(codes->find(',', at), codes->size());
          steps.back().type_errors.push_back(codes->substr(at, comma - at));
          at = comma + 1;
        }
      }
    } else if (language == "console") {
      steps.push_back({Step::Kind::kSession, i + 1, {}, {}, parse_session(lines, i + 1, close)});
    }
    i = close;
  }
  return steps;
}

// The expected output without its exit line, and the exit status it states.
std::pair<std::string, int> split_exit(const std::string& expected) {
  std::size_t last = expected.rfind('\n', expected.size() >= 2 ? expected.size() - 2 : 0);
  std::size_t start = last == std::string::npos ? 0 : last + 1;
  std::string_view tail = std::string_view(expected).substr(start);
  if (tail.starts_with(kExitPrefix) && tail.ends_with("]\n")) {
    std::string digits(tail.substr(kExitPrefix.size(), tail.size() - kExitPrefix.size() - 2));
    return {expected.substr(0, start), std::atoi(digits.c_str())};
  }
  return {expected, 0};
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}

class SampleFolder {
 public:
  SampleFolder() { reset(); }
  void reset() { project_ = std::make_unique<TempDir>(); }
  const fs::path& root() const { return project_->path(); }

  Outcome run(const std::string& command) const {
    const std::string bin_dir = fs::path(OSTRIVEL_BINARY).parent_path().string();
    const std::string script =
        "cd " + quoted(root().string()) + " || exit 97\nexec 2>&1\n" + command + "\n";
    return run_program("/bin/sh", {"-c", script},
                       {"PATH=" + bin_dir + ":/usr/bin:/bin", "HOME=" + home_.path().string(),
                        "NO_COLOR=1", "LC_ALL=C.UTF-8", "GIT_CONFIG_NOSYSTEM=1",
                        "GIT_AUTHOR_NAME=Docs", "GIT_AUTHOR_EMAIL=docs@example.com",
                        "GIT_COMMITTER_NAME=Docs", "GIT_COMMITTER_EMAIL=docs@example.com"});
  }

 private:
  TempDir home_;
  std::unique_ptr<TempDir> project_;
};

std::vector<fs::path> manual_files() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(source_dir() / "docs")) {
    if (entry.path().extension() == ".md") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool updating() {
  const char* update = std::getenv("OSTRIVEL_UPDATE_GOLDEN");
  return update != nullptr && std::string_view(update) == "1";
}

TEST(Manual, EveryRunnableSamplePrintsWhatTheManualSays) {
  std::size_t commands_run = 0;
  for (const fs::path& file : manual_files()) {
    const std::string name = file.filename().string();
    const std::string text = read_file(file);
    SampleFolder sandbox;
    // Replacements of expected outputs, for the update mode: byte range and new text.
    std::vector<std::tuple<std::size_t, std::size_t, std::string>> rewrites;
    for (const Step& step : parse_manual(text)) {
      switch (step.kind) {
        case Step::Kind::kReset:
          sandbox.reset();
          break;
        case Step::Kind::kFile: {
          SCOPED_TRACE(name + ":" + std::to_string(step.line));
          ASSERT_FALSE(fs::path(step.path).is_absolute() ||
                       step.path.find("..") != std::string::npos)
              << step.path;
          fs::path target = sandbox.root() / step.path;
          fs::create_directories(target.parent_path());
          std::ofstream(target, std::ios::binary | std::ios::trunc) << step.content;
          break;
        }
        case Step::Kind::kWritten: {
          SCOPED_TRACE(name + ":" + std::to_string(step.line) + ": " + step.path);
          const fs::path written = sandbox.root() / step.path;
          const std::string actual = fs::exists(written) ? read_file(written) : "";
          if (updating()) {
            if (actual != step.content) {
              rewrites.emplace_back(step.content_begin, step.content_end, actual);
            }
            break;
          }
          EXPECT_EQ(actual, step.content);
          break;
        }
        case Step::Kind::kSession:
          for (const Command& command : step.commands) {
            SCOPED_TRACE(name + ":" + std::to_string(command.line) + ": $ " + command.text);
            Outcome got = sandbox.run(command.text);
            ++commands_run;
            std::string printed = got.out;
            if (got.status != 0)
              printed += std::string(kExitPrefix) + std::to_string(got.status) + "]\n";
            if (updating()) {
              if (printed != command.expected) {
                rewrites.emplace_back(command.expected_begin, command.expected_end, printed);
              }
              continue;
            }
            auto [expected_output, expected_status] = split_exit(command.expected);
            EXPECT_EQ(got.out, expected_output);
            EXPECT_EQ(got.status, expected_status);
          }
          break;
      }
    }
    if (updating() && !rewrites.empty()) {
      std::string updated = text;
      std::sort(rewrites.begin(), rewrites.end(),
                [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
      for (const auto& [begin, end, replacement] : rewrites) {
        updated.replace(begin, end - begin, replacement);
      }
      std::ofstream(file, std::ios::binary | std::ios::trunc) << updated;
    }
  }
  // An extractor that silently found nothing would pass every time.
  EXPECT_GE(commands_run, 30u);
}

// The config and rule modules of the manual type-check against types/ as the manual says an
// editor would: at every session, the config module then on disk, with every module it imports,
// gives exactly the type errors that its blocks announce with `tsc=`, and no other.
TEST(Manual, TypeScriptSamplesTypeCheckAgainstTheDeclarations) {
  TempDir work;
  // Per snapshot folder: the type errors each of its files must give.
  std::map<std::string, std::map<std::string, std::set<std::string>>> expected;
  std::map<std::string, std::set<std::string>> sample_files;
  std::vector<std::string> configs;
  for (const fs::path& file : manual_files()) {
    std::map<std::string, std::pair<std::string, std::vector<std::string>>> files;
    std::map<std::string, std::pair<std::string, std::vector<std::string>>> last;
    for (const Step& step : parse_manual(read_file(file))) {
      if (step.kind == Step::Kind::kReset) files.clear();
      if (step.kind == Step::Kind::kFile || step.kind == Step::Kind::kWritten) {
        files[step.path] = {step.content, step.type_errors};
      }
      if (step.kind != Step::Kind::kSession || !files.contains("ostrivel.config.ts") ||
          files == last) {
        continue;
      }
      last = files;
      const std::string folder = file.stem().string() + "-" + std::to_string(configs.size() + 1);
      for (const auto& [path, entry] : files) {
        work.write(folder + "/" + path, entry.first);
        for (const std::string& code : entry.second) expected[folder][path].insert(code);
        sample_files[folder].insert(path);
      }
      configs.push_back(folder + "/ostrivel.config.ts");
    }
  }
  ASSERT_FALSE(configs.empty());

  std::vector<std::string> args = {"-c", "cd \"$0\" && exec bash \"$@\" 2>&1", work.path().string(),
                                   (source_dir() / "tests" / "tools" / "typecheck.sh").string()};
  args.insert(args.end(), configs.begin(), configs.end());
  Outcome got = run_program("/bin/sh", args, {"PATH=/usr/local/bin:/usr/bin:/bin"});
  ASSERT_NE(got.out.find("ostrivel.config.ts"), std::string::npos) << "tsc did not run:\n"
                                                                   << got.out;

  static const std::regex kError(R"(^([^/(]+)/([^(]+)\(\d+,\d+\): error (TS\d+): .*$)");
  std::set<std::tuple<std::string, std::string, std::string>> seen;
  std::size_t at = 0;
  while (at < got.out.size()) {
    std::size_t feed = std::min(got.out.find('\n', at), got.out.size());
    const std::string line = got.out.substr(at, feed - at);
    at = feed + 1;
    std::smatch parts;
    if (!std::regex_match(line, parts, kError)) continue;
    const std::string folder = parts[1], path = parts[2], code = parts[3];
    auto& codes = expected[folder][path];
    if (codes.contains(code)) {
      seen.insert({folder, path, code});
    } else {
      ADD_FAILURE() << "an unannounced type error in docs sample " << line;
    }
  }
  // Where a sample writes the manual's tsconfig.json, the declarations copied beside it as the
  // manual says are found through that file's settings (the project here includes the config
  // module alone, so that the declarations are not simply compiled as one of its sources).
  // Where it writes the manual's tsconfig.ostrivel.json, that file is run as the manual says, on
  // its own: its `include` must reach the config and the rules, and nothing but the declarations.
  const std::string tsc =
      (source_dir() / "tests" / "tools" / "node_modules" / "typescript" / "bin" / "tsc").string();
  const auto run_tsc = [&](const fs::path& project, const std::string& more = "") {
    return run_program(
        "/bin/sh",
        {"-c", "exec node \"$0\" --noEmit -p \"$1\" " + more + " 2>&1", tsc, project.string()},
        {"PATH=/usr/local/bin:/usr/bin:/bin"});
  };
  std::size_t narrow_projects = 0;
  for (const std::string& config : configs) {
    const std::string folder = config.substr(0, config.find('/'));
    const fs::path root = work.path() / folder;
    const bool wide = fs::exists(root / "tsconfig.json");
    const bool narrow = fs::exists(root / "tsconfig.ostrivel.json");
    if (!wide && !narrow) continue;
    fs::create_directories(root / "types");
    fs::copy(source_dir() / "types" / "ostrivel", root / "types" / "ostrivel",
             fs::copy_options::recursive);
    if (wide) {
      SCOPED_TRACE(folder + "/tsconfig.json");
      work.write(folder + "/tsconfig.sample.json",
                 R"({ "extends": "./tsconfig.json", "include": ["ostrivel.config.ts"] })");
      Outcome project = run_tsc(root / "tsconfig.sample.json");
      EXPECT_EQ(project.status, 0) << project.out;
      EXPECT_EQ(project.out, "");
    }
    if (narrow) {
      SCOPED_TRACE(folder + "/tsconfig.ostrivel.json");
      ++narrow_projects;
      Outcome project = run_tsc(root / "tsconfig.ostrivel.json");
      EXPECT_EQ(project.status, 0) << project.out;
      EXPECT_EQ(project.out, "");
      project = run_tsc(root / "tsconfig.ostrivel.json", "--listFilesOnly");
      // --listFilesOnly printed the program's files: the config, every rule module of the
      // sample, the declarations, the standard library, and nothing else.
      std::set<std::string> listed;
      std::size_t from = 0;
      while (from < project.out.size()) {
        std::size_t feed = std::min(project.out.find('\n', from), project.out.size());
        const std::string line = project.out.substr(from, feed - from);
        from = feed + 1;
        if (line.find("/node_modules/typescript/lib/") != std::string::npos) continue;
        if (line.starts_with(root.string() + "/")) {
          listed.insert(line.substr(root.string().size() + 1));
        } else {
          ADD_FAILURE() << "an unexpected line from tsc: " << line;
        }
      }
      std::set<std::string> wanted = {"ostrivel.config.ts", "types/ostrivel/index.d.ts"};
      for (const std::string& path : sample_files[folder]) {
        if (path.ends_with(".ts") && path.find("rules/") != std::string::npos) wanted.insert(path);
      }
      EXPECT_TRUE(std::includes(listed.begin(), listed.end(), wanted.begin(), wanted.end()))
          << project.out;
      for (const std::string& path : listed) {
        EXPECT_TRUE(path == "ostrivel.config.ts" || path.starts_with("types/ostrivel/") ||
                    path.find("rules/") != std::string::npos)
            << "the narrow project compiles " << path;
      }
    }
  }
  EXPECT_GE(narrow_projects, 1u) << "no docs sample writes tsconfig.ostrivel.json";
  for (const auto& [folder, paths] : expected) {
    for (const auto& [path, codes] : paths) {
      for (const std::string& code : codes) {
        EXPECT_TRUE(seen.contains({folder, path, code}))
            << "docs sample " << folder << "/" << path << " was to give " << code << "\n"
            << got.out;
      }
    }
  }
}

// Every command's help, exactly as the binary prints it, stands in the command-line reference
// under the command that prints it.
TEST(Manual, CommandLineReferenceHoldsEveryHelpText) {
  const fs::path reference = source_dir() / "docs" / "command-line.md";
  std::map<std::string, std::string> documented;
  for (const Step& step : parse_manual(read_file(reference))) {
    for (const Command& command : step.commands) documented[command.text] = command.expected;
  }
  SampleFolder sandbox;
  for (const std::string command :
       {"ostrivel --help", "ostrivel --version", "ostrivel check --help", "ostrivel server --help",
        "ostrivel init --help", "ostrivel rules --help", "ostrivel explain --help"}) {
    SCOPED_TRACE(command);
    Outcome got = sandbox.run(command);
    ASSERT_EQ(got.status, 0);
    auto found = documented.find(command);
    ASSERT_NE(found, documented.end()) << "docs/command-line.md has no `$ " << command << "`";
    EXPECT_EQ(found->second, got.out);
  }
}

TEST(Manual, SamplesAreExtractedAsDocumented) {
  const std::string manual =
      "# t\n"
      "```ts file=src/a.ts\nexport default 1\n```\n"
      "```ts\nnot run\n```\n"
      "<!-- file=b.txt\nhidden\n-->\n"
      "```console\n$ cat b.txt\nhidden\n$ false\n[exit status 1]\n```\n"
      "```ts written=c.ts\nwritten\n```\n"
      "<!-- sample: reset -->\n";
  std::vector<Step> steps = parse_manual(manual);
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps[0].kind, Step::Kind::kFile);
  EXPECT_EQ(steps[0].path, "src/a.ts");
  EXPECT_EQ(steps[0].content, "export default 1\n");
  EXPECT_EQ(steps[1].path, "b.txt");
  EXPECT_EQ(steps[1].content, "hidden\n");
  ASSERT_EQ(steps[2].commands.size(), 2u);
  EXPECT_EQ(steps[2].commands[0].text, "cat b.txt");
  EXPECT_EQ(steps[2].commands[0].expected, "hidden\n");
  EXPECT_EQ(manual.substr(steps[2].commands[1].expected_begin,
                          steps[2].commands[1].expected_end - steps[2].commands[1].expected_begin),
            "[exit status 1]\n");
  EXPECT_EQ(split_exit(steps[2].commands[1].expected), std::make_pair(std::string(), 1));
  EXPECT_EQ(split_exit("a\nb\n"), std::make_pair(std::string("a\nb\n"), 0));
  EXPECT_EQ(steps[3].kind, Step::Kind::kWritten);
  EXPECT_EQ(steps[3].path, "c.ts");
  EXPECT_EQ(manual.substr(steps[3].content_begin, steps[3].content_end - steps[3].content_begin),
            "written\n");
  EXPECT_EQ(steps[4].kind, Step::Kind::kReset);
}

}  // namespace
}  // namespace ostrivel::docs
