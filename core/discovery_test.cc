/*
 * Checks file discovery in three ways: small trees with the expected list written out, trees
 * compared with ripgrep's listing of the same folder, and walks limited to some paths compared
 * with the full walk. The fixture gives each test an empty project folder and a separate home
 * folder for git's user settings. The random tests share one tree generator and use fixed seeds.
 * Comparisons with ripgrep are skipped when it cannot be run.
 */
#include "core/discovery.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <iterator>
#include <random>

#include "core/testing_isolated_env.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::core {
namespace {

namespace fs = std::filesystem;
using ostrivel::testing::TempDir;

// A pattern that does not compile fails the test and leaves an empty set. EXPECT is used because
// ASSERT cannot return from a function that gives a value.
FileSelection selection_of(const fs::path& root, const std::vector<std::string>& include = {},
                           const std::vector<std::string>& exclude = {}) {
  auto in = compile_globs(include, "include");
  auto ex = compile_globs(exclude, "exclude");
  EXPECT_TRUE(in && ex);
  return FileSelection{root, in ? *in : GlobSet(), ex ? *ex : GlobSet(), !include.empty()};
}

// The independent answer: ripgrep's file listing, sorted bytewise, without git's own folder.
std::optional<std::vector<std::string>> ripgrep_files(const fs::path& root) {
  // The options bring ripgrep in line with the walk: hidden files are listed, ".gitignore" counts
  // outside a repository too, and a user's ripgrep configuration has no say.
  std::string command =
      "cd '" + root.string() + "' && rg --files --hidden --no-require-git --no-config 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int status = pclose(pipe);
  // rg exits 1 when it finds nothing, 127 through the shell when it is missing.
  if (WEXITSTATUS(status) > 1) return std::nullopt;
  std::vector<std::string> files;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    std::string line = out.substr(start, end - start);
    start = end == std::string::npos ? out.size() : end + 1;
    // With hidden files on, ripgrep also lists what is inside ".git" folders, which the walk does
    // not enter, so those lines are dropped at the top and at any depth.
    if (!line.starts_with(".git/") && line.find("/.git/") == std::string::npos) {
      files.push_back(line);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// home_ is declared before env_ because env_ is built from its path; members are destroyed in
// reverse order, so the folder also outlives env_.
class Discovery : public ::testing::Test {
 protected:
  Discovery() : env_(home_.path()) {}
  TempDir home_;
  testing::IsolatedEnv env_;
  TempDir dir_;
};

// The order is by bytes, not by folder: "src-x/a.ts" comes before "src/a.ts" because "-" is 0x2D
// and "/" is 0x2F, and "B.ts" comes before "a.ts".
TEST_F(Discovery, ListsEveryRegularFileBytewiseSorted) {
  for (const char* f : {"src/b.ts", "src/a.ts", "README.md", "src-x/a.ts", "a.ts", "a/b.ts", "B.ts",
                        ".eslintrc.js", ".github/workflows/ci.yml"}) {
    dir_.write(f, "x");
  }
  EXPECT_EQ(
      discover_files(selection_of(dir_.path())),
      (std::vector<std::string>{".eslintrc.js", ".github/workflows/ci.yml", "B.ts", "README.md",
                                "a.ts", "a/b.ts", "src-x/a.ts", "src/a.ts", "src/b.ts"}));
}

TEST_F(Discovery, IncludeAndExcludeFilterFilesOnly) {
  for (const char* f : {"src/a.ts", "src/a.test.ts", "lib/a.ts", "src/deep/b.ts"}) {
    dir_.write(f, "x");
  }
  EXPECT_EQ(discover_files(selection_of(dir_.path(), {"src/**"}, {"**/*.test.ts"})),
            (std::vector<std::string>{"src/a.ts", "src/deep/b.ts"}));
  // An excluded directory is still walked: the include list can reach below it.
  EXPECT_EQ(discover_files(selection_of(dir_.path(), {}, {"src/*", "lib/*"})),
            std::vector<std::string>{});
  // An include list that matches nothing gives no files; only an empty list means no filter.
  EXPECT_EQ(discover_files(selection_of(dir_.path(), {"nothing/**"})), std::vector<std::string>{});
}

TEST_F(Discovery, GitFoldersAreNeverEntered) {
  dir_.write(".git/COMMIT_EDITMSG", "ostrivel-ignore-file\n");
  dir_.write(".git/HEAD", "ref: refs/heads/main\n");
  dir_.write("pkg/.git/config", "");
  dir_.write("a.ts", "");
  EXPECT_EQ(discover_files(selection_of(dir_.path())), std::vector<std::string>{"a.ts"});
}

// Covers a link to a file and a link to a folder; the file is found once, under its real path.
TEST_F(Discovery, LinksAreNeitherListedNorFollowed) {
  dir_.write("real/a.ts", "");
  fs::create_symlink(dir_.path() / "real/a.ts", dir_.path() / "link.ts");
  fs::create_directory_symlink(dir_.path() / "real", dir_.path() / "linked-dir");
  EXPECT_EQ(discover_files(selection_of(dir_.path())), std::vector<std::string>{"real/a.ts"});
}

// The root cannot be opened, so the walk returns at once without an error.
TEST_F(Discovery, MissingRootGivesNothing) {
  EXPECT_TRUE(discover_files(selection_of(dir_.path() / "missing")).empty());
}

// The lone byte 0xFF is not valid UTF-8 and becomes U+FFFD, the three bytes EF BF BD.
TEST_F(Discovery, NonUtf8NamesAreDecodedLossily) {
  dir_.write("a\xFF.ts", "");
  EXPECT_EQ(discover_files(selection_of(dir_.path())),
            std::vector<std::string>{"a\xEF\xBF\xBD.ts"});
}

// A tree exercising every source of ignore rules, checked against ripgrep.
TEST_F(Discovery, AgreesWithRipgrepOnIgnoreFiles) {
  // The root is one level below the temporary folder, so that a parent's ".gitignore" takes part.
  const fs::path parent = dir_.path();
  const fs::path root = parent / "proj";
  TempDir& d = dir_;
  d.write(".gitignore", "from-parent.ts\n");
  // Besides plain, negated and anchored patterns, the lines cover parsing: a comment, an escaped
  // "#", trailing spaces, an escaped trailing space and a CRLF line end.
  d.write("proj/.gitignore",
          "dist/\n*.log\n!keep.log\n/anchored.txt\nbuild\n# comment\n\\#hash\ntrailing   \n"
          "escaped\\ \ncr\r\n");
  // "!important.log" must win over "*.log" in the ".gitignore" beside it.
  d.write("proj/.ignore", "secret/\n!important.log\n");
  // "!dist/" brings back src/dist only; the dist folder at the root stays ignored.
  d.write("proj/src/.gitignore", "!dist/\ngen-*.ts\n");
  // The ".git" makes nested a repository of its own, so the outer "*.log" stops there and
  // nested/a.log is listed.
  d.write("proj/nested/.git/info/exclude", "excluded-by-info\n");
  d.write("proj/nested/.gitignore", "local-only\n");
  // Here the global excludes file is named by git's user configuration; the random tests use git's
  // default place, ".config/git/ignore".
  home_.write(".gitconfig", "[user]\n\tname = x\n[core]\n\texcludesFile = ~/my-excludes\n");
  home_.write("my-excludes", "*.custom\n");
  for (const char* f : {"src/dist/a.ts",
                        "dist/b.ts",
                        "a.log",
                        "keep.log",
                        "important.log",
                        "anchored.txt",
                        "src/anchored.txt",
                        "build",
                        "src/build/x.ts",
                        "#hash",
                        "trailing",
                        "escaped ",
                        "escaped",
                        "cr",
                        "src/gen-1.ts",
                        "src/main.ts",
                        ".github/ci.yml",
                        ".eslintrc.js",
                        "secret/s.ts",
                        "from-parent.ts",
                        "src/from-parent.ts",
                        "nested/excluded-by-info",
                        "nested/a.log",
                        "nested/local-only",
                        "local-only",
                        "x.custom",
                        "src/c.custom",
                        "nested/.git/HEAD"}) {
    d.write(std::string("proj/") + f, "x");
  }
  fs::create_symlink(root / "keep.log", root / "link.log");
  auto expected = ripgrep_files(root);
  if (!expected) GTEST_SKIP() << "rg is not available";
  auto found = discover_files(selection_of(root));
  EXPECT_EQ(found, *expected);
  // The fixture is meant to exercise both outcomes of the rules above.
  EXPECT_NE(std::find(found.begin(), found.end(), "keep.log"), found.end());
  EXPECT_EQ(std::find(found.begin(), found.end(), "x.custom"), found.end());
}

// A random tree of up to 40 files with random ignore files; gives the paths it wrote, ignore files
// included.
std::vector<std::string> write_random_tree(TempDir& tree, std::mt19937& rng) {
  // Names and patterns are matched to each other: "e f" meets the escaped space, "x-1" the digit
  // class, and "g.global" the global excludes that the callers write.
  const char* names[] = {"a", "b", "c.ts", "d.log", ".h", "e f", "x-1", "g.global"};
  const char* patterns[] = {"*.log",   "!d.log",   "a/",   "/b", "**/c.ts", "a/**",      "b/c*",
                            "!a",      "[ab]",     "?.ts", ".h", "!*.ts",   "a/**/c.ts", "e\\ f",
                            "x-[0-9]", "/*/d.log", "!/b",  "b/", "*",       "!b/"};
  // Draws from 0 to n - 1, so the 8 and 20 passed below must stay equal to the sizes of the two
  // arrays.
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  std::vector<std::string> written;
  // Each entry is empty, for the root, or ends in "/", so a name can be appended directly.
  std::vector<std::string> dirs = {""};
  for (int i = 0; i < 12; ++i) {
    std::string dir = dirs[pick(dirs.size())];
    // A folder already three levels deep gets no subfolder.
    if (std::count(dir.begin(), dir.end(), '/') < 3) dirs.push_back(dir + names[pick(8)] + "/");
  }
  for (int i = 0; i < 40; ++i) {
    std::string file = dirs[pick(dirs.size())] + names[pick(8)];
    std::error_code ec;
    if (fs::is_directory(tree.path() / file, ec)) continue;
    bool clash = false;
    // A folder in `dirs` may not exist on disk yet. A file "a/b" is refused when "a/b/" is
    // planned, or later writes below it could not work.
    for (const std::string& d : dirs) clash = clash || d.starts_with(file + "/");
    if (!clash) {
      tree.write(file, "x");
      written.push_back(file);
    }
  }
  for (const std::string& dir : dirs) {
    for (const char* ignore_file : {".gitignore", ".ignore"}) {
      if (pick(3) != 0) continue;
      std::string text;
      for (size_t n = 1 + pick(4); n > 0; --n) text += std::string(patterns[pick(20)]) + "\n";
      std::error_code ec;
      // `dirs` can hold the same folder twice; the first ignore file written there stays.
      if (!fs::exists(tree.path() / (dir + ignore_file), ec)) {
        tree.write(dir + ignore_file, text);
        written.push_back(dir + ignore_file);
      }
    }
  }
  return written;
}

// Random trees with random ignore files, checked against ripgrep.
TEST_F(Discovery, AgreesWithRipgrepOnRandomTrees) {
  home_.write(".config/git/ignore", "*.global\n");
  // The fixed seed repeats the same trees on each run, but only with the same standard library,
  // since the distribution's algorithm is left to the implementation.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    TempDir tree;
    write_random_tree(tree, rng);
    auto expected = ripgrep_files(tree.path());
    if (!expected) GTEST_SKIP() << "rg is not available";
    auto found = discover_files(selection_of(tree.path()));
    EXPECT_EQ(found, *expected);
  }
}

// The walk among a few paths finds exactly the whole walk's files that are among them: ignored,
// excluded and linked paths, directories, missing files, names that are no project paths.
TEST_F(Discovery, AWalkAmongPathsFindsTheWholeWalksFilesAmongThem) {
  home_.write(".config/git/ignore", "*.global\n");
  std::mt19937 rng(7);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  // The indexes below pair each include list with each exclude list within nine rounds; round 5,
  // for example, takes includes[2] and excludes[1].
  const std::vector<std::vector<std::string>> includes = {{}, {"**/*.ts", "a/**"}, {"b/**"}};
  const std::vector<std::vector<std::string>> excludes = {{}, {"**/c.ts"}, {"a/*"}};
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    TempDir tree;
    std::vector<std::string> paths = write_random_tree(tree, rng);
    tree.write("real/x.ts", "x");
    // The names on disk of this folder and the next are no project paths, so the limited walk must
    // enter them without comparing prefixes.
    tree.write("n\xFF/y.ts", "x");
    tree.write("back\\slash/z.ts", "x");
    fs::create_directory_symlink(tree.path() / "real", tree.path() / "linked");
    // Adds requests that a full walk may not list, such as a path through a link, a missing file,
    // a folder and an empty string. The intersection below removes them from the expected list.
    for (const char* extra : {"real/x.ts", "linked/x.ts", "n\xEF\xBF\xBD/y.ts", "back/slash/z.ts",
                              "missing.ts", "a", "b", "", "real"}) {
      paths.push_back(extra);
    }
    const FileSelection selection =
        selection_of(tree.path(), includes[round % 3], excludes[(round / 3) % 3]);
    const std::vector<std::string> all = discover_files(selection);
    for (int draw = 0; draw < 6; ++draw) {
      std::vector<std::string> among;
      for (const std::string& path : paths) {
        // The first draw asks for all paths; later ones take each with a chance of one in three.
        if (draw == 0 || pick(3) == 0) among.push_back(path);
      }
      // Both set_intersection and the limited walk search by order and need sorted input.
      std::sort(among.begin(), among.end());
      among.erase(std::unique(among.begin(), among.end()), among.end());
      std::vector<std::string> expected;
      std::set_intersection(all.begin(), all.end(), among.begin(), among.end(),
                            std::back_inserter(expected));
      EXPECT_EQ(discover_files(selection, among), expected) << "draw " << draw;
    }
  }
}

}  // namespace
}  // namespace ostrivel::core
