/*
 * Checks which config paths count as lying inside the rules root, and how a path is written into
 * the entry module's source. The path cases use real files and links in a temporary folder,
 * because canonicalising fails on paths that do not exist.
 */
#include "config/entry.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/testing/temp_dir.h"

namespace ostrivel::config {
namespace {

namespace fs = std::filesystem;

TEST(RelativeToRootTest, ComparesComponentsOfCanonicalPaths) {
  testing::TempDir dir;
  // relative_to_root takes a canonical root and does not resolve it, so the test relies on
  // dir.path() being canonical.
  const fs::path root = dir.path() / "app";
  dir.write("app/ostrivel.config.ts", "");
  dir.write("app/config/ostrivel.config.ts", "");
  dir.write("app2/ostrivel.config.ts", "");
  // Both links sit inside the root, but only the second one's target does.
  fs::create_symlink(dir.path() / "app2/ostrivel.config.ts", root / "out.ts");
  fs::create_symlink(root / "config/ostrivel.config.ts", root / "in.ts");

  struct Case {
    fs::path config;
    std::optional<std::string> relative;
  };
  const Case cases[] = {
      {root / "ostrivel.config.ts", "./ostrivel.config.ts"},
      {root / "config/../config/./ostrivel.config.ts", "./config/ostrivel.config.ts"},
      {root, "./"},
      {root / "in.ts", "./config/ostrivel.config.ts"},  // a link is imported as its target
      {root / "out.ts", std::nullopt},
      {dir.path() / "app2/ostrivel.config.ts", std::nullopt},  // /app is no prefix of /app2
      {root / "../elsewhere/ostrivel.config.ts", std::nullopt},
      {root / "missing.ts", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config.string());
    EXPECT_EQ(relative_to_root(root, c.config), c.relative);
  }
  // A relative config path is taken from the working directory.
  const fs::path cwd = fs::current_path();
  fs::current_path(root);
  EXPECT_EQ(relative_to_root(root, "config/ostrivel.config.ts"), "./config/ostrivel.config.ts");
  // The working directory belongs to the whole process, so it is put back for later tests. The
  // check above is an EXPECT, which lets this line run even when it fails.
  fs::current_path(cwd);
}

TEST(EntryModuleTest, ConfigPathIsAnEscapedStringLiteral) {
  EXPECT_EQ(entry_module_source("./ostrivel.config.ts"),
            "import config from './ostrivel.config.ts';\nglobalThis.__ostrivelConfig = config;\n");
  // The second case would end the literal early and run code if its quotes were left bare. In the
  // last, U+2028 is escaped while the two bytes of the accented letter pass through.
  const std::pair<std::string, std::string> cases[] = {
      {"./it's.ts", R"('./it\'s.ts')"},
      {"./a\\b';evil();'.ts", R"('./a\\b\';evil();\'.ts')"},
      {"./a\nb\r\tc.ts", R"('./a\nb\r\x09c.ts')"},
      {"./\xE2\x80\xA8\xC3\xA9.ts", "'./\\u2028\xC3\xA9.ts'"},
  };
  for (const auto& [text, literal] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(js_string_literal(text), literal);
  }
  // The join works on the path text alone, so /p/app need not exist.
  EXPECT_EQ(entry_module_name("/p/app"), "/p/app/__ostrivel_entry__.js");
}

}  // namespace
}  // namespace ostrivel::config
