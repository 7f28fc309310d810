// The layering of the source tree against the layer table of ARCHITECTURE.md: every include of
// our own code and every library's link dependencies keep to what the table lets the folder
// use, folder-private headers stay inside their folder and out of its shared headers (which
// would hand them on to every includer), the C headers of the third-party libraries are
// included only where the table names the library, and test helpers stay in test code. Checked
// on the real tree, and on small in-memory trees with one fault each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/testing/temp_dir.h"

namespace ostrivel {
namespace {

namespace fs = std::filesystem;

// Folders of test code (shared test helpers, fuzz targets, benchmarks): they may use every
// layer's shared headers and are no layer themselves.
const std::set<std::string> kTestFolders = {"bench", "fuzz", "tests"};
// A header with this line near its top is private to its folder.
constexpr std::string_view kPrivateMark = "// Private to its folder";
constexpr std::string_view kTableHeader = "| folder | owns | may use |";
// The part of a "may use" cell after this and a ":" holds for the row's test code only.
constexpr std::string_view kTestsQualifier = "its tests";
// The C header of each third-party library whose use the table names, and that name.
const std::map<std::string, std::string, std::less<>> kLibraryHeaders = {
    {"blake3.h", "BLAKE3"}, {"quickjs.h", "QuickJS"}, {"tree_sitter/api.h", "tree-sitter"}};

using Faults = std::vector<std::string>;
/// Project path to text: ARCHITECTURE.md and the C++ files and CMakeLists.txt of our folders.
using SourceTree = std::map<std::string, std::string>;

/// What a row may use: folders of the table and third-party libraries by name.
struct Uses {
  std::set<std::string> code;   // the row's code and its tests
  std::set<std::string> tests;  // its test code only, besides `code`
};

struct LayerTable {
  std::vector<std::string> folders;  // in the table's order, lowest first
  std::map<std::string, Uses> may_use;

  /// The row that `path` belongs to: the longest folder of the table that holds it, else its
  /// top folder.
  std::string row_of(std::string_view path) const {
    std::string row;
    for (const std::string& folder : folders) {
      if (folder.size() > row.size() && path.starts_with(folder + "/")) row = folder;
    }
    return row.empty() ? std::string(path.substr(0, path.find('/'))) : row;
  }

  bool may(const std::string& row, bool test_code, const std::string& what) const {
    const Uses& uses = may_use.at(row);
    return uses.code.contains(what) || (test_code && uses.tests.contains(what));
  }
};

std::string trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(separator, start), text.size());
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::vector<std::string> lines_of(const std::string& text) { return split(text, '\n'); }

std::vector<std::string> cells_of(const std::string& row) {
  std::vector<std::string> cells;
  std::string_view rest(row);
  rest.remove_prefix(1);  // the leading "|"
  for (size_t bar; (bar = rest.find('|')) != std::string_view::npos; rest.remove_prefix(bar + 1)) {
    cells.push_back(trimmed(rest.substr(0, bar)));
  }
  return cells;
}

/// The words of a cell: runs of letters, digits, "-", "_" and "/", without a trailing "/" (so
/// that `strip/` and `builtin-rules/strip/` name folders).
std::vector<std::string> words_of(const std::string& cell) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : cell + ' ') {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '/') {
      word += c;
    } else if (!word.empty()) {
      while (word.ends_with('/')) word.pop_back();
      if (!word.empty()) words.push_back(word);
      word.clear();
    }
  }
  return words;
}

/// The rows of the table headed `kTableHeader`: the folder (`core/`, or a sub-folder such as
/// `builtin-rules/strip/`, a row of its own) and what it may use. A cell is clauses split by
/// ";"; in a clause every word that names a folder of the table or a library of
/// `kLibraryHeaders` counts, and "everything" means every folder listed before the row. A clause
/// "its tests: ..." holds for the row's test code only; any other qualified clause is a fault,
/// since nothing here could hold the tree to it.
LayerTable read_layer_table(const std::string& markdown, Faults& faults) {
  LayerTable table;
  const std::vector<std::string> lines = lines_of(markdown);
  auto line = std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return trimmed(l) == kTableHeader; });
  if (line == lines.end()) {
    faults.push_back("ARCHITECTURE.md: no layer table (a table headed \"" +
                     std::string(kTableHeader) + "\")");
    return table;
  }
  std::vector<std::pair<std::string, std::string>> rows;
  for (line += 2; line != lines.end() && line->starts_with("|"); ++line) {
    const std::vector<std::string> cells = cells_of(*line);
    if (cells.size() != 3) {
      faults.push_back("ARCHITECTURE.md: a layer table row without three cells: " + *line);
      continue;
    }
    std::string folder = cells[0];
    std::erase(folder, '`');
    while (folder.ends_with('/')) folder.pop_back();
    table.folders.push_back(folder);
    rows.emplace_back(folder, cells[2]);
  }
  std::set<std::string> libraries;
  for (const auto& [header, library] : kLibraryHeaders) libraries.insert(library);
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string& row = rows[i].first;
    Uses& uses = table.may_use[row];
    const auto below = table.folders.begin() + static_cast<std::ptrdiff_t>(i);
    for (const std::string& clause : split(rows[i].second, ';')) {
      std::set<std::string>* into = &uses.code;
      std::string listed = clause;
      if (const size_t colon = clause.find(':'); colon != std::string::npos) {
        if (trimmed(std::string_view(clause).substr(0, colon)) != kTestsQualifier) {
          faults.push_back("ARCHITECTURE.md: `" + row + "/` may use \"" + trimmed(clause) +
                           "\", a qualified use that the layering test cannot check (give that "
                           "part a row of its own)");
          continue;
        }
        into = &uses.tests;
        listed = clause.substr(colon + 1);
      }
      for (const std::string& word : words_of(listed)) {
        if (word == "everything") into->insert(table.folders.begin(), below);
        if (libraries.contains(word)) into->insert(word);
        if (std::find(table.folders.begin(), table.folders.end(), word) == table.folders.end()) {
          continue;
        }
        if (std::find(table.folders.begin(), below, word) == below) {
          faults.push_back("ARCHITECTURE.md: `" + row + "/` may use `" + word +
                           "/`, which the layer table lists after it");
        }
        into->insert(word);
      }
    }
  }
  return table;
}

/// The included paths of a C++ text, quoted or angled, in order.
std::vector<std::string> includes_of(const std::string& text) {
  std::vector<std::string> includes;
  for (const std::string& raw : lines_of(text)) {
    std::string_view line(raw);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with('#')) continue;
    line.remove_prefix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (!line.starts_with("include")) continue;
    line.remove_prefix(7);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.empty() || (line.front() != '"' && line.front() != '<')) continue;
    const size_t close = line.find(line.front() == '"' ? '"' : '>', 1);
    if (close != std::string_view::npos) includes.emplace_back(line.substr(1, close - 1));
  }
  return includes;
}

struct CMakeCommand {
  std::string name;
  std::vector<std::string> args;
};

/// The commands of a CMakeLists.txt with their arguments split at blanks and parentheses
/// (comments left out).
std::vector<CMakeCommand> cmake_commands(const std::string& text) {
  std::string code;
  for (const std::string& line : lines_of(text)) code += line.substr(0, line.find('#')) + '\n';
  const auto name_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  };
  std::vector<CMakeCommand> commands;
  for (size_t i = 0; i < code.size();) {
    if (!name_char(code[i])) {
      ++i;
      continue;
    }
    CMakeCommand command;
    while (i < code.size() && name_char(code[i])) command.name += code[i++];
    while (i < code.size() && (code[i] == ' ' || code[i] == '\t')) ++i;
    if (i == code.size() || code[i] != '(') continue;
    std::string arg;
    for (int depth = 0; i < code.size(); ++i) {
      const char c = code[i];
      depth += c == '(' ? 1 : c == ')' ? -1 : 0;
      if (std::isspace(static_cast<unsigned char>(c)) || c == '(' || c == ')' || c == '"') {
        if (!arg.empty()) command.args.push_back(std::exchange(arg, {}));
      } else {
        arg += c;
      }
      if (depth == 0) break;
    }
    commands.push_back(std::move(command));
  }
  return commands;
}

bool is_test_helper(const std::string& header) {
  const std::string name = fs::path(header).filename().string();
  return name.starts_with("test_") || name.starts_with("testing_");
}

/// Test code: a test folder's files, a `*_test.cc` and a test helper header.
bool is_test_code(const std::string& path) {
  return kTestFolders.contains(path.substr(0, path.find('/'))) || path.ends_with("_test.cc") ||
         is_test_helper(path);
}

bool is_private(const SourceTree& tree, const std::string& header) {
  const auto file = tree.find(header);
  if (file == tree.end()) return false;
  std::string_view rest = file->second;
  for (int line = 0; line < 12 && !rest.empty(); ++line) {
    if (rest.starts_with(kPrivateMark)) return true;
    rest.remove_prefix(std::min(rest.find('\n'), rest.size() - 1) + 1);
  }
  return false;
}

/// ARCHITECTURE.md and, below every top folder that holds a CMakeLists.txt, is a test folder or
/// has a row (third_party/ and node_modules/ left out), each C++ file and CMakeLists.txt.
SourceTree read_tree(const fs::path& source) {
  SourceTree tree;
  tree["ARCHITECTURE.md"] = testing::read_file(source / "ARCHITECTURE.md");
  Faults ignored;
  std::set<std::string> rows;
  for (const std::string& folder : read_layer_table(tree["ARCHITECTURE.md"], ignored).folders) {
    rows.insert(folder.substr(0, folder.find('/')));
  }
  for (const fs::directory_entry& top : fs::directory_iterator(source)) {
    const std::string name = top.path().filename().string();
    if (!top.is_directory() || name == "third_party" ||
        !(rows.contains(name) || kTestFolders.contains(name) ||
          fs::exists(top.path() / "CMakeLists.txt"))) {
      continue;
    }
    for (auto it = fs::recursive_directory_iterator(top.path()); it != fs::end(it); ++it) {
      const fs::path& path = it->path();
      if (it->is_directory() && path.filename() == "node_modules") {
        it.disable_recursion_pending();
      } else if (it->is_regular_file() && (path.extension() == ".cc" || path.extension() == ".h" ||
                                           path.filename() == "CMakeLists.txt")) {
        tree[fs::relative(path, source).generic_string()] = testing::read_file(path);
      }
    }
  }
  return tree;
}

/// Everything in `tree` that breaks the layering, one text per fault.
Faults layering_faults(const SourceTree& tree) {
  Faults faults;
  const auto architecture = tree.find("ARCHITECTURE.md");
  const LayerTable table =
      read_layer_table(architecture == tree.end() ? "" : architecture->second, faults);

  // Our folders: the table's and the test folders. Every other top folder with a
  // CMakeLists.txt (third_party/ excepted) would be code that no row places.
  std::set<std::string> ours = kTestFolders;
  for (const auto& [path, text] : tree) {
    const size_t slash = path.find('/');
    if (slash == std::string::npos) continue;
    const std::string top = path.substr(0, slash);
    if (path == top + "/CMakeLists.txt" && top != "third_party" && !table.may_use.contains(top) &&
        !ours.contains(top)) {
      faults.push_back("`" + top + "/` holds code but has no row in the layer table");
    }
  }
  for (const std::string& folder : table.folders) {
    const auto first = tree.lower_bound(folder + "/");
    if (first != tree.end() && first->first.starts_with(folder + "/")) {
      ours.insert(folder.substr(0, folder.find('/')));
    } else {
      faults.push_back("ARCHITECTURE.md: the layer table has a row for `" + folder +
                       "/`, which does not exist");
    }
  }

  // (row, test code) -> the rows and top folders its files include
  std::map<std::pair<std::string, bool>, std::set<std::string>> included;
  for (const auto& [name, text] : tree) {
    const std::string top = name.substr(0, name.find('/'));
    if (!ours.contains(top) || !(name.ends_with(".cc") || name.ends_with(".h"))) continue;
    const std::string row = table.row_of(name);
    const bool layer = table.may_use.contains(row);
    const bool test_code = is_test_code(name);
    const bool shared_header = name.ends_with(".h") && !is_private(tree, name);
    for (const std::string& header : includes_of(text)) {
      const std::string says = name + ": includes `" + header + "`";
      if (const auto library = kLibraryHeaders.find(header); library != kLibraryHeaders.end()) {
        if (layer && !table.may(row, test_code, library->second)) {
          faults.push_back(says + ", but `" + row + "/` may not use " + library->second);
        }
        continue;
      }
      const size_t slash = header.find('/');
      if (slash == std::string::npos || !ours.contains(header.substr(0, slash))) continue;
      const std::string to = table.row_of(header);
      const bool to_private = is_private(tree, header);
      included[{row, test_code}].insert(to);
      if ((to == "tests" || is_test_helper(header)) && !test_code) {
        faults.push_back(says + ", a test helper, outside test code");
      } else if (to == row) {
        if (to_private && shared_header) {
          faults.push_back(says + ", which is private to `" + to +
                           "/`, but has no private mark itself");
        }
      } else if (to == "tests") {
        continue;
      } else if (kTestFolders.contains(to)) {
        faults.push_back(says + ", but nothing outside `" + to + "/` includes its headers");
      } else if (layer && !table.may(row, test_code, to)) {
        faults.push_back(says + ", but `" + row + "/` may not use `" + to + "/`");
      } else if (to_private) {
        faults.push_back(says + ", which is private to `" + to + "/`");
      }
    }
  }

  // A link belongs to the folder's library, to its tests (`ostrivel_tests`, a `*_tests`
  // target) or to an executable, whose row is that of its first source.
  for (const std::string& folder : table.folders) {
    const auto cmake_lists = tree.find(folder + "/CMakeLists.txt");
    if (cmake_lists == tree.end()) continue;
    std::map<std::string, std::string> executable_rows;
    std::set<std::tuple<std::string, bool, std::string>> links;  // row, test code, target
    for (const CMakeCommand& command : cmake_commands(cmake_lists->second)) {
      const std::vector<std::string>& args = command.args;
      if (command.name == "add_executable") {
        if (args.size() > 1) executable_rows[args[0]] = table.row_of(folder + "/" + args[1]);
        continue;
      }
      std::string row = folder;
      bool tests = command.name == "ostrivel_tests";
      if (command.name == "target_link_libraries" && !args.empty()) {
        if (const auto e = executable_rows.find(args[0]); e != executable_rows.end()) {
          row = e->second;
        }
        tests = args[0].ends_with("_tests");
      }
      for (const std::string& arg : args) {
        if (arg.starts_with("ostrivel_")) links.emplace(row, tests, arg);
      }
    }
    for (const auto& [row, tests, target] : links) {
      std::string to = target.substr(9);
      std::replace(to.begin(), to.end(), '_', '-');
      if (to == row || !table.may_use.contains(to)) continue;
      const std::string says = folder + "/CMakeLists.txt: links `" + target + "`";
      if (!table.may(row, tests, to)) {
        faults.push_back(says + ", but `" + row + "/` may not use `" + to + "/`");
      } else if (!included[{row, tests}].contains(to)) {
        faults.push_back(says + ", but " + (tests ? "no test of `" : "nothing in `") + row +
                         "/` includes a header of `" + to + "/`");
      }
    }
  }
  return faults;
}

TEST(Layering, TheSourceTreeKeepsToTheLayerTable) {
  const SourceTree tree = read_tree(testing::source_dir());
  Faults faults;
  const LayerTable table = read_layer_table(tree.at("ARCHITECTURE.md"), faults);
  // The table is there with the lowest and the highest layer, a row of a sub-folder and a use
  // of tests only, and headers carry the private mark: the check below checks something.
  ASSERT_FALSE(table.folders.empty());
  EXPECT_EQ(table.folders.front(), "core");
  EXPECT_TRUE(table.may_use.at("cli").code.contains("engine"));
  EXPECT_EQ(table.row_of("builtin-rules/strip/strip_modules.cc"), "builtin-rules/strip");
  EXPECT_TRUE(table.may_use.at("builtin-rules").tests.contains("js"));
  EXPECT_FALSE(table.may_use.at("builtin-rules").code.contains("js"));
  EXPECT_GT(std::count_if(tree.begin(), tree.end(),
                          [&](const auto& file) { return is_private(tree, file.first); }),
            5);
  EXPECT_EQ(layering_faults(tree), Faults{});
}

/// One line per row: what its code may use, then what its tests may use besides.
std::vector<std::string> rows_of(const LayerTable& table) {
  std::vector<std::string> rows;
  for (const std::string& folder : table.folders) {
    const auto joined = [](const std::set<std::string>& words) {
      std::string text;
      for (const std::string& word : words) text += " " + word;
      return text;
    };
    const Uses& uses = table.may_use.at(folder);
    rows.push_back(folder + ":" + joined(uses.code) +
                   (uses.tests.empty() ? "" : "; tests:" + joined(uses.tests)));
  }
  return rows;
}

TEST(Layering, TheTableSaysWhatARowMayUse) {
  const std::string head = "| folder | owns | may use |\n|---|---|---|\n";
  struct Case {
    const char* name;
    std::string rows;
    std::vector<std::string> uses;
    Faults faults;
  };
  const std::vector<Case> cases = {
      {"folders and libraries count, other words do not",
       "| `a/` | x | nothing of ours (BLAKE3, zlib) |\n| `b/` | x | `a/`, tree-sitter and all |\n",
       {"a: BLAKE3", "b: a tree-sitter"},
       {}},
      {"everything is the rows above, not the libraries",
       "| `a/` | x | QuickJS |\n| `b/` | x | a |\n| `c/` | x | everything |\n",
       {"a: QuickJS", "b: a", "c: a b"},
       {}},
      {"a sub-folder is a row of its own",
       "| `a/` | x | nothing |\n| `b/` | x | nothing |\n| `b/gen/` | x | a |\n",
       {"a:", "b:", "b/gen: a"},
       {}},
      {"its tests widen the row for test code only",
       "| `a/` | x | nothing |\n| `b/` | x | nothing; its tests: a, QuickJS |\n",
       {"a:", "b:; tests: QuickJS a"},
       {}},
      {"another qualifier is refused, not read as a use",
       "| `a/` | x | nothing |\n| `b/` | x | nothing; its generator (`gen/`): a |\n",
       {"a:", "b:"},
       {"ARCHITECTURE.md: `b/` may use \"its generator (`gen/`): a\", a qualified use that the "
        "layering test cannot check (give that part a row of its own)"}},
      {"a later row, in the tests' clause too",
       "| `a/` | x | b |\n| `b/` | x | nothing; its tests: c |\n| `c/` | x | a |\n",
       {"a: b", "b:; tests: c", "c: a"},
       {"ARCHITECTURE.md: `a/` may use `b/`, which the layer table lists after it",
        "ARCHITECTURE.md: `b/` may use `c/`, which the layer table lists after it"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Faults faults;
    const LayerTable table = read_layer_table(head + c.rows, faults);
    EXPECT_EQ(rows_of(table), c.uses);
    EXPECT_EQ(faults, c.faults);
  }
}

// A small tree: `low/` uses nothing but BLAKE3, `mid/` uses low and tree-sitter, `gen/` nothing
// but its tests use low and QuickJS and its generator `gen/tool/` (a row of its own) low, `top/`
// everything; each case changes files (an empty text removes one) and expects its faults.
TEST(Layering, FaultsOfASmallTree) {
  const SourceTree base = {
      {"ARCHITECTURE.md",
       "# Architecture\n\n"
       "| folder | owns | may use |\n"
       "|---|---|---|\n"
       "| `low/` | the bottom | nothing of ours (zlib, BLAKE3) |\n"
       "| `mid/` | the middle | low, some-library, tree-sitter |\n"
       "| `gen/` | generated data | nothing; its tests: low, QuickJS |\n"
       "| `gen/tool/` | the generator | low |\n"
       "| `top/` | the front end | everything |\n\n"
       "Text after the table.\n"},
      {"low/CMakeLists.txt", "ostrivel_library(low DEPS zlib blake3)\nostrivel_tests(low)\n"},
      {"low/a.h", "#pragma once\n"},
      {"low/p.h", "#pragma once\n// Private to its folder: only low/ includes it.\n"},
      {"low/q.h", "#pragma once\n// Private to its folder.\n#include \"low/p.h\"\n"},
      {"low/a.cc",
       "#include \"low/a.h\"\n#include \"low/q.h\"\n#include <vector>\n#include <blake3.h>\n"},
      {"low/test_helper.h", "#pragma once\n"},
      {"low/a_test.cc", "#include \"low/test_helper.h\"\n#include \"tests/testing/t.h\"\n"},
      {"mid/CMakeLists.txt", "# needs ostrivel_top? no\nostrivel_library(mid DEPS ostrivel_low)\n"},
      {"mid/b.cc", "#include \"mid/b.h\"\n  #  include \"low/a.h\"  // spaced\n"},
      {"mid/b.h", "#pragma once\n#include \"fmt/format.h\"\n#include <tree_sitter/api.h>\n"},
      {"gen/CMakeLists.txt",
       "add_executable(gen_tool tool/main.cc)\n"
       "target_link_libraries(gen_tool PRIVATE ostrivel_low)\n"
       "ostrivel_library(gen)\n"
       "ostrivel_tests(gen DEPS ostrivel_low quickjs)\n"},
      {"gen/data.h", "#pragma once\n"},
      {"gen/data.cc", "#include \"gen/data.h\"\n"},
      {"gen/data_test.cc", "#include \"gen/data.h\"\n#include \"low/a.h\"\n#include <quickjs.h>\n"},
      {"gen/tool/main.cc", "#include \"low/a.h\"\n"},
      {"top/CMakeLists.txt", "set(deps ostrivel_low ostrivel_mid ostrivel_gen)\n"},
      {"top/main.cc", "#include \"mid/b.h\"\n#include \"low/a.h\"\n#include \"gen/data.h\"\n"},
      {"tests/testing/t.h", "#pragma once\n"},
      {"fuzz/f.cc", "#include \"top/x.h\"\n#include \"low/test_helper.h\"\n#include <quickjs.h>\n"},
      {"third_party/CMakeLists.txt", "\n"},
      {"third_party/x.cc", "#include \"top/y.h\"\n#include <quickjs.h>\n"},
      {"docs/guide.md", "#include \"top/z.h\"\n"},
  };
  struct Case {
    const char* name;
    SourceTree change;
    Faults faults;
  };
  const std::vector<Case> cases = {
      {"as it is", {}, {}},
      {"an upward include",
       {{"low/a.cc", "#include \"mid/b.h\"\n"}},
       {"low/a.cc: includes `mid/b.h`, but `low/` may not use `mid/`"}},
      {"an upward include in angle brackets",
       {{"low/a.cc", "#include <mid/b.h>\n"}},
       {"low/a.cc: includes `mid/b.h`, but `low/` may not use `mid/`"}},
      {"an upward include from a test",
       {{"mid/b_test.cc", "#include \"top/main.h\"\n"}},
       {"mid/b_test.cc: includes `top/main.h`, but `mid/` may not use `top/`"}},
      {"a use that only the row's tests may make, in its code",
       {{"gen/data.cc", "#include \"gen/data.h\"\n#include \"low/a.h\"\n"}},
       {"gen/data.cc: includes `low/a.h`, but `gen/` may not use `low/`"}},
      {"a use that only the sub-folder's row lists, linked by the library",
       {{"gen/CMakeLists.txt",
         "add_executable(gen_tool tool/main.cc)\n"
         "target_link_libraries(gen_tool PRIVATE ostrivel_low)\n"
         "ostrivel_library(gen DEPS ostrivel_low)\nostrivel_tests(gen DEPS ostrivel_low)\n"}},
       {"gen/CMakeLists.txt: links `ostrivel_low`, but `gen/` may not use `low/`"}},
      {"the folder above a sub-folder's row is another row",
       {{"gen/tool/main.cc", "#include \"low/a.h\"\n#include \"gen/data.h\"\n"}},
       {"gen/tool/main.cc: includes `gen/data.h`, but `gen/tool/` may not use `gen/`"}},
      {"links that the generator and the tests do not use",
       {{"gen/tool/main.cc", "int main() {}\n"},
        {"gen/data_test.cc", "#include \"gen/data.h\"\n#include <quickjs.h>\n"}},
       {"gen/CMakeLists.txt: links `ostrivel_low`, but no test of `gen/` includes a header of "
        "`low/`",
        "gen/CMakeLists.txt: links `ostrivel_low`, but nothing in `gen/tool/` includes a header "
        "of `low/`"}},
      {"C headers where the row does not name their library",
       {{"mid/b.cc", "#include \"low/a.h\"\n#include <quickjs.h>\n"},
        {"gen/data.cc", "#include \"gen/data.h\"\n#include <quickjs.h>\n"},
        {"top/main.cc",
         "#include \"mid/b.h\"\n#include \"low/a.h\"\n#include \"gen/data.h\"\n"
         "#include \"tree_sitter/api.h\"\n"}},
       {"gen/data.cc: includes `quickjs.h`, but `gen/` may not use QuickJS",
        "mid/b.cc: includes `quickjs.h`, but `mid/` may not use QuickJS",
        "top/main.cc: includes `tree_sitter/api.h`, but `top/` may not use tree-sitter"}},
      {"a private header from another folder",
       {{"top/main.cc",
         "#include \"low/p.h\"\n#include \"low/a.h\"\n#include \"mid/b.h\"\n#include "
         "\"gen/data.h\"\n"}},
       {"top/main.cc: includes `low/p.h`, which is private to `low/`"}},
      {"a private header from a fuzz target",
       {{"fuzz/g.cc", "#include \"low/p.h\"\n"}},
       {"fuzz/g.cc: includes `low/p.h`, which is private to `low/`"}},
      {"a private header in a shared header, which would hand it on",
       {{"low/a.h", "#pragma once\n#include \"low/q.h\"\n"}},
       {"low/a.h: includes `low/q.h`, which is private to `low/`, but has no private mark "
        "itself"}},
      {"a private header in a test helper, which other folders' tests include",
       {{"low/test_helper.h", "#pragma once\n#include \"low/p.h\"\n"}},
       {"low/test_helper.h: includes `low/p.h`, which is private to `low/`, but has no private "
        "mark itself"}},
      {"a test helper in the library",
       {{"low/a.cc", "#include \"low/test_helper.h\"\n"}},
       {"low/a.cc: includes `low/test_helper.h`, a test helper, outside test code"}},
      {"the shared test helpers in the library",
       {{"mid/b.cc", "#include \"low/a.h\"\n#include \"tests/testing/t.h\"\n"}},
       {"mid/b.cc: includes `tests/testing/t.h`, a test helper, outside test code"}},
      {"a benchmark header outside bench",
       {{"top/main.cc",
         "#include \"mid/b.h\"\n#include \"low/a.h\"\n#include \"gen/data.h\"\n#include "
         "\"bench/b.h\"\n"}},
       {"top/main.cc: includes `bench/b.h`, but nothing outside `bench/` includes its headers"}},
      {"a folder with no row",
       {{"extra/CMakeLists.txt", "\n"}, {"extra/e.cc", "#include \"top/x.h\"\n"}},
       {"`extra/` holds code but has no row in the layer table"}},
      {"an upward link",
       {{"low/CMakeLists.txt", "ostrivel_library(low DEPS ostrivel_mid)\n"}},
       {"low/CMakeLists.txt: links `ostrivel_mid`, but `low/` may not use `mid/`"}},
      {"an unused link",
       {{"mid/b.cc", "#include \"mid/b.h\"\n"}},
       {"mid/CMakeLists.txt: links `ostrivel_low`, but nothing in `mid/` includes a header of "
        "`low/`"}},
      {"a row that uses a later one, and a row with no folder",
       {{"ARCHITECTURE.md",
         "| folder | owns | may use |\n|---|---|---|\n| `low/` | x | BLAKE3 |\n"
         "| `mid/` | x | low, `top/`, tree-sitter |\n| `gen/` | x | nothing; its tests: low, "
         "QuickJS |\n| `gen/tool/` | x | low |\n| `top/` | x | everything |\n"
         "| `gone/` | x | low |\n"}},
       {"ARCHITECTURE.md: `mid/` may use `top/`, which the layer table lists after it",
        "ARCHITECTURE.md: the layer table has a row for `gone/`, which does not exist"}},
      {"no table",
       {{"ARCHITECTURE.md", "# Architecture\n"}},
       {"ARCHITECTURE.md: no layer table (a table headed \"| folder | owns | may use |\")",
        "`gen/` holds code but has no row in the layer table",
        "`low/` holds code but has no row in the layer table",
        "`mid/` holds code but has no row in the layer table",
        "`top/` holds code but has no row in the layer table"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceTree tree = base;
    for (const auto& [path, text] : c.change) {
      if (text.empty()) {
        tree.erase(path);
      } else {
        tree[path] = text;
      }
    }
    EXPECT_EQ(layering_faults(tree), c.faults);
  }
}

}  // namespace
}  // namespace ostrivel
