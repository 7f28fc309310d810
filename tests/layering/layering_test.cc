// The layering of the source tree against the layer table of ARCHITECTURE.md: every
// `#include "folder/..."` of our own code and every library's link dependencies keep to what
// the table lets the folder use, folder-private headers stay inside their folder, and test
// helpers stay in test code. Checked on the real tree, and on small trees with one fault each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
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

using Faults = std::vector<std::string>;

struct LayerTable {
  std::vector<std::string> folders;  // in the table's order, lowest first
  std::map<std::string, std::set<std::string>> may_use;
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

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> cells_of(const std::string& row) {
  std::vector<std::string> cells;
  std::string_view rest(row);
  rest.remove_prefix(1);  // the leading "|"
  for (size_t bar; (bar = rest.find('|')) != std::string_view::npos; rest.remove_prefix(bar + 1)) {
    cells.push_back(trimmed(rest.substr(0, bar)));
  }
  return cells;
}

/// The words of a cell: runs of letters, digits, "-" and "_".
std::vector<std::string> words_of(const std::string& cell) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : cell + ' ') {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::exchange(word, {}));
    }
  }
  return words;
}

/// The rows of the table headed `kTableHeader`: the folder (`core/`) and what it may use, where
/// every word that names a folder of the table counts and "everything" means every folder
/// listed before the row.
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
    if (folder.ends_with('/')) folder.pop_back();
    table.folders.push_back(folder);
    rows.emplace_back(folder, cells[2]);
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    std::set<std::string>& uses = table.may_use[rows[i].first];
    const auto below = table.folders.begin() + static_cast<std::ptrdiff_t>(i);
    for (const std::string& word : words_of(rows[i].second)) {
      if (word == "everything") uses.insert(table.folders.begin(), below);
      if (std::find(table.folders.begin(), table.folders.end(), word) == table.folders.end()) {
        continue;
      }
      if (std::find(table.folders.begin(), below, word) == below) {
        faults.push_back("ARCHITECTURE.md: `" + rows[i].first + "/` may use `" + word +
                         "/`, which the layer table lists after it");
      }
      uses.insert(word);
    }
  }
  return table;
}

/// The folder-relative path of every C++ source and header below `folder`.
std::vector<fs::path> cpp_files(const fs::path& folder) {
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
    if (it->is_directory() && it->path().filename() == "node_modules") {
      it.disable_recursion_pending();
    } else if (it->is_regular_file() &&
               (it->path().extension() == ".cc" || it->path().extension() == ".h")) {
      files.push_back(fs::relative(it->path(), folder));
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

/// The quoted includes of a C++ text, in order.
std::vector<std::string> quoted_includes(const std::string& text) {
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
    if (!line.starts_with('"')) continue;
    const size_t close = line.find('"', 1);
    if (close != std::string_view::npos) includes.emplace_back(line.substr(1, close - 1));
  }
  return includes;
}

bool is_test_helper(const fs::path& header) {
  const std::string name = header.filename().string();
  return name.starts_with("test_") || name.starts_with("testing_");
}

/// Test code: a test folder's files, a `*_test.cc` and a test helper header.
bool is_test_code(const std::string& folder, const fs::path& file) {
  return kTestFolders.contains(folder) || file.filename().string().ends_with("_test.cc") ||
         is_test_helper(file);
}

bool is_private(const fs::path& header) {
  std::error_code ec;
  if (!fs::is_regular_file(header, ec)) return false;
  const std::vector<std::string> lines = lines_of(testing::read_file(header));
  const size_t n = std::min<size_t>(lines.size(), 12);
  return std::any_of(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(n),
                     [](const std::string& line) { return line.starts_with(kPrivateMark); });
}

/// The folders named by `ostrivel_<folder>` targets in a CMakeLists.txt (comments left out),
/// with "_" in a target standing for "-" in its folder.
std::set<std::string> linked_folders(const fs::path& cmake_lists, const LayerTable& table) {
  std::set<std::string> linked;
  for (const std::string& raw : lines_of(testing::read_file(cmake_lists))) {
    const std::string line = raw.substr(0, raw.find('#'));
    for (std::string word : words_of(line)) {
      if (!word.starts_with("ostrivel_")) continue;
      word = word.substr(9);
      std::replace(word.begin(), word.end(), '_', '-');
      if (std::find(table.folders.begin(), table.folders.end(), word) != table.folders.end()) {
        linked.insert(word);
      }
    }
  }
  return linked;
}

/// Everything in the tree at `source` that breaks the layering, one text per fault.
Faults layering_faults(const fs::path& source) {
  Faults faults;
  const LayerTable table = read_layer_table(testing::read_file(source / "ARCHITECTURE.md"), faults);
  const std::set<std::string> layers(table.folders.begin(), table.folders.end());

  // Our folders: the table's and the test folders. Every other folder with a CMakeLists.txt
  // (third_party/ excepted) would be code that no row places.
  std::set<std::string> ours = kTestFolders;
  std::set<std::string> unplaced;
  for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory() && name != "third_party" && !layers.contains(name) &&
        !kTestFolders.contains(name) && fs::exists(entry.path() / "CMakeLists.txt")) {
      unplaced.insert(name);
    }
  }
  for (const std::string& name : unplaced) {
    faults.push_back("`" + name + "/` holds code but has no row in the layer table");
  }
  for (const std::string& folder : table.folders) {
    if (fs::is_directory(source / folder)) {
      ours.insert(folder);
    } else {
      faults.push_back("ARCHITECTURE.md: the layer table has a row for `" + folder +
                       "/`, which does not exist");
    }
  }

  std::map<std::string, std::set<std::string>> included;  // folder -> folders it includes
  for (const std::string& folder : ours) {
    if (!fs::is_directory(source / folder)) continue;
    const bool layer = layers.contains(folder);
    for (const fs::path& file : cpp_files(source / folder)) {
      const std::string name = folder + "/" + file.generic_string();
      const bool test_code = is_test_code(folder, file);
      for (const std::string& header : quoted_includes(testing::read_file(source / name))) {
        const size_t slash = header.find('/');
        if (slash == std::string::npos) continue;
        const std::string to = header.substr(0, slash);
        if (!ours.contains(to)) continue;  // a third-party header
        included[folder].insert(to);
        const std::string says = name + ": includes `" + header + "`";
        if ((to == "tests" || is_test_helper(header)) && !test_code) {
          faults.push_back(says + ", a test helper, outside test code");
        } else if (to == folder || to == "tests") {
          continue;
        } else if (kTestFolders.contains(to)) {
          faults.push_back(says + ", but nothing outside `" + to + "/` includes its headers");
        } else if (layer && !table.may_use.at(folder).contains(to)) {
          faults.push_back(says + ", but `" + folder + "/` may not use `" + to + "/`");
        } else if (is_private(source / header)) {
          faults.push_back(says + ", which is private to `" + to + "/`");
        }
      }
    }
  }

  for (const std::string& folder : table.folders) {
    const fs::path cmake_lists = source / folder / "CMakeLists.txt";
    if (!fs::exists(cmake_lists)) continue;
    for (const std::string& to : linked_folders(cmake_lists, table)) {
      if (to == folder) continue;
      const std::string says = folder + "/CMakeLists.txt: links `ostrivel_" + to + "`";
      if (!table.may_use.at(folder).contains(to)) {
        faults.push_back(says + ", but `" + folder + "/` may not use `" + to + "/`");
      } else if (!included[folder].contains(to)) {
        faults.push_back(says + ", but nothing in `" + folder + "/` includes a header of `" + to +
                         "/`");
      }
    }
  }
  return faults;
}

TEST(Layering, TheSourceTreeKeepsToTheLayerTable) {
  Faults faults;
  const LayerTable table =
      read_layer_table(testing::read_file(testing::source_dir() / "ARCHITECTURE.md"), faults);
  // The table is there with the lowest and the highest layer, and headers carry the private
  // mark: the check below checks something.
  ASSERT_FALSE(table.folders.empty());
  EXPECT_EQ(table.folders.front(), "core");
  EXPECT_TRUE(table.may_use.at("cli").contains("engine"));
  EXPECT_TRUE(is_private(testing::source_dir() / "js/binding.h"));
  EXPECT_EQ(layering_faults(testing::source_dir()), Faults{});
}

// A small tree: `low/` uses nothing, `mid/` uses low, `top/` everything; each case adds files
// (an empty text removes one) and expects its faults.
TEST(Layering, FaultsOfASmallTree) {
  const std::map<std::string, std::string> base = {
      {"ARCHITECTURE.md",
       "# Architecture\n\n"
       "| folder | owns | may use |\n"
       "|---|---|---|\n"
       "| `low/` | the bottom | nothing of ours (zlib) |\n"
       "| `mid/` | the middle | low, some-library |\n"
       "| `top/` | the front end | everything |\n\n"
       "Text after the table.\n"},
      {"low/CMakeLists.txt", "ostrivel_library(low DEPS zlib)\nostrivel_tests(low)\n"},
      {"low/a.h", "#pragma once\n"},
      {"low/p.h", "#pragma once\n// Private to its folder: only low/ includes it.\n"},
      {"low/a.cc", "#include \"low/a.h\"\n#include \"low/p.h\"\n#include <vector>\n"},
      {"low/test_helper.h", "#pragma once\n"},
      {"low/a_test.cc", "#include \"low/test_helper.h\"\n#include \"tests/testing/t.h\"\n"},
      {"mid/CMakeLists.txt", "# needs ostrivel_top? no\nostrivel_library(mid DEPS ostrivel_low)\n"},
      {"mid/b.cc", "#include \"mid/b.h\"\n  #  include \"low/a.h\"  // spaced\n"},
      {"mid/b.h", "#pragma once\n#include \"fmt/format.h\"\n"},
      {"top/CMakeLists.txt", "set(deps ostrivel_low ostrivel_mid)\n"},
      {"top/main.cc", "#include \"mid/b.h\"\n#include \"low/a.h\"\n"},
      {"tests/testing/t.h", "#pragma once\n"},
      {"fuzz/f.cc", "#include \"top/x.h\"\n#include \"low/test_helper.h\"\n"},
      {"third_party/CMakeLists.txt", "\n"},
      {"third_party/x.cc", "#include \"top/y.h\"\n"},
      {"docs/guide.md", "#include \"top/z.h\"\n"},
  };
  struct Case {
    const char* name;
    std::map<std::string, std::string> change;
    Faults faults;
  };
  const std::vector<Case> cases = {
      {"as it is", {}, {}},
      {"an upward include",
       {{"low/a.cc", "#include \"mid/b.h\"\n"}},
       {"low/a.cc: includes `mid/b.h`, but `low/` may not use `mid/`"}},
      {"an upward include from a test",
       {{"mid/b_test.cc", "#include \"top/main.h\"\n"}},
       {"mid/b_test.cc: includes `top/main.h`, but `mid/` may not use `top/`"}},
      {"a private header from another folder",
       {{"top/main.cc", "#include \"low/p.h\"\n#include \"low/a.h\"\n#include \"mid/b.h\"\n"}},
       {"top/main.cc: includes `low/p.h`, which is private to `low/`"}},
      {"a private header from a fuzz target",
       {{"fuzz/g.cc", "#include \"low/p.h\"\n"}},
       {"fuzz/g.cc: includes `low/p.h`, which is private to `low/`"}},
      {"a test helper in the library",
       {{"low/a.cc", "#include \"low/test_helper.h\"\n"}},
       {"low/a.cc: includes `low/test_helper.h`, a test helper, outside test code"}},
      {"the shared test helpers in the library",
       {{"mid/b.cc", "#include \"low/a.h\"\n#include \"tests/testing/t.h\"\n"}},
       {"mid/b.cc: includes `tests/testing/t.h`, a test helper, outside test code"}},
      {"a benchmark header outside bench",
       {{"top/main.cc", "#include \"mid/b.h\"\n#include \"low/a.h\"\n#include \"bench/b.h\"\n"}},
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
         "| folder | owns | may use |\n|---|---|---|\n| `low/` | x | nothing |\n"
         "| `mid/` | x | low, `top/` |\n| `top/` | x | everything |\n| `gone/` | x | low |\n"}},
       {"ARCHITECTURE.md: `mid/` may use `top/`, which the layer table lists after it",
        "ARCHITECTURE.md: the layer table has a row for `gone/`, which does not exist"}},
      {"no table",
       {{"ARCHITECTURE.md", "# Architecture\n"}},
       {"ARCHITECTURE.md: no layer table (a table headed \"| folder | owns | may use |\")",
        "`low/` holds code but has no row in the layer table",
        "`mid/` holds code but has no row in the layer table",
        "`top/` holds code but has no row in the layer table"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    std::map<std::string, std::string> files = base;
    for (const auto& [path, text] : c.change) files[path] = text;
    for (const auto& [path, text] : files) dir.write(path, text);
    EXPECT_EQ(layering_faults(dir.path()), c.faults);
  }
}

}  // namespace
}  // namespace ostrivel
