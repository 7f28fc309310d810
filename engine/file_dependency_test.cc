// A file dependency recorded through `ctx.readFile`/`ctx.fileExists` and re-checked at a cache
// hit goes through one confinement: a dependency that the lookup calls unchanged must read now
// exactly as it read when it was recorded, and a path that the read refuses is never recorded
// and never passes the lookup.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cache/lookup.h"
#include "core/digest.h"
#include "engine/harvest.h"
#include "js/file_access.h"
#include "js/testing_harness.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::engine {
namespace {

namespace fs = std::filesystem;

struct Tree {
  ostrivel::testing::TempDir dir;
  fs::path root() const { return dir.path() / "root"; }
  fs::path outside() const { return dir.path() / "outside"; }

  Tree() {
    dir.write("root/a.txt", "hello");
    dir.write("root/sub/b.txt", "b");
    dir.write("root/bin.dat", std::string("\xff\xfe\x00", 3));
    dir.write("root/caf\xe9.txt", "latin-1 name");
    dir.write("outside/secret.txt", "hello");
    fs::create_symlink("a.txt", root() / "in-link");
    fs::create_symlink(outside() / "secret.txt", root() / "out-link");
    fs::create_symlink(outside(), root() / "out-dir");
  }
};

TEST(FileDependency, ARecheckedDependencyReadsAsItWasRecorded) {
  struct Case {
    const char* name;
    // The JavaScript expression of the read, over `ctx`.
    std::string read;
    // Whether the read is recorded (a refusal is not).
    bool recorded;
    // What changes in the tree between the run that recorded it and the lookup.
    std::function<void(const Tree&)> change;
    // Whether the lookup calls it unchanged.
    bool unchanged;
  };
  const auto nothing = [](const Tree&) {};
  const Case cases[] = {
      {"a text", "ctx.readFile('a.txt')", true, nothing, true},
      {"a text that changes", "ctx.readFile('a.txt')", true,
       [](const Tree& t) { t.dir.write("root/a.txt", "hell0"); }, false},
      {"a text that goes", "ctx.fileExists('a.txt')", true,
       [](const Tree& t) { fs::remove(t.root() / "a.txt"); }, false},
      {"the same text through a link out", "ctx.readFile('a.txt')", true,
       [](const Tree& t) {
         fs::remove(t.root() / "a.txt");
         fs::create_symlink(t.outside() / "secret.txt", t.root() / "a.txt");
       },
       false},
      {"a normalised path", "ctx.readFile('sub/../a.txt')", true, nothing, true},
      {"a link in the root", "ctx.readFile('in-link')", true, nothing, true},
      {"a link out of the root", "ctx.readFile('out-link')", false, nothing, false},
      {"a missing file below a link out", "ctx.fileExists('out-dir/none.txt')", false, nothing,
       false},
      {"a parent component", "ctx.readFile('../outside/secret.txt')", false, nothing, false},
      {"a missing file", "ctx.fileExists('new.txt')", true, nothing, true},
      {"a missing file that appears", "ctx.fileExists('new.txt')", true,
       [](const Tree& t) { t.dir.write("root/new.txt", "new"); }, false},
      {"a missing folder that becomes a link out", "ctx.fileExists('gone/none.txt')", true,
       [](const Tree& t) { fs::create_directory_symlink(t.outside(), t.root() / "gone"); }, false},
      {"a folder", "ctx.readFile('sub')", true, nothing, true},
      {"a folder that becomes a file", "ctx.fileExists('sub')", true,
       [](const Tree& t) {
         fs::remove_all(t.root() / "sub");
         t.dir.write("root/sub", "now a file");
       },
       false},
      // Recorded with the zero digest, so a result that read it is never reused.
      {"a file that is not UTF-8", "ctx.fileExists('bin.dat')", true, nothing, false},
      // The rule's UTF-8 name is not the Latin-1 name on disk.
      {"a name that is not UTF-8 on disk", "ctx.fileExists('caf\\u00e9.txt')", true, nothing, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    auto files = std::make_shared<js::FileAccess>();
    files->root = tree.root();
    js::testing::HarnessOptions options;
    options.files = files;
    js::testing::Harness h("x;", options);
    h.eval("try { " + c.read + "; } catch {}");
    const std::vector<core::FileDependency> recorded = collect_dependencies(*files);
    ASSERT_EQ(recorded.size(), c.recorded ? 1u : 0u);

    c.change(tree);
    if (!c.recorded) {
      // Not recorded, and not to be passed off as recorded either: with either digest, the
      // lookup refuses the path as the read refused it.
      const std::string path =
          c.read.substr(c.read.find('\'') + 1, c.read.rfind('\'') - c.read.find('\'') - 1);
      for (const std::optional<core::Digest>& digest :
           {std::optional<core::Digest>{}, std::optional(core::blake3_digest("hello"))}) {
        EXPECT_FALSE(cache::dependency_unchanged(tree.root(), {path, digest}));
      }
      continue;
    }
    const core::FileDependency& dependency = recorded.front();
    const bool unchanged = cache::dependency_unchanged(tree.root(), dependency);
    EXPECT_EQ(unchanged, c.unchanged);
    if (unchanged) {
      js::FileAccess fresh{tree.root(), {}};
      auto again = js::read_project_file(fresh, dependency.path);
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(**again, files->cache.begin()->second);
    }
  }
}

}  // namespace
}  // namespace ostrivel::engine
