/*
 * Checks IgnoreRules with one text that mixes many kinds of rule, and global_excludes_file with
 * config files in a temporary home. The second test builds on its own earlier writes, so the order
 * of its steps matters.
 */
#include "core/ignore.h"

#include <gtest/gtest.h>

#include "core/testing_isolated_env.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::core {
namespace {

using ostrivel::testing::TempDir;

TEST(IgnoreRules, GitignoreSemantics) {
  // "bad[" is an unclosed class and must be skipped without shifting the rules after it. The last
  // line has no newline and must still count.
  IgnoreRules rules = IgnoreRules::parse(
      "# comment\n"
      "\n"
      "*.log\n"
      "!keep.log\n"
      "build/\n"
      "/top.txt\n"
      "docs/*.md\n"
      "**/gen/**\n"
      "a/**/z\n"
      "\\#lit\n"
      "\\!bang\n"
      "sp\\ \n"
      "trail  \n"
      "bad[\n"
      "crlf\r\n"
      "[Mm]akefile");
  struct Case {
    const char* path;
    bool is_dir;
    IgnoreMatch expected;
  };
  using M = IgnoreMatch;
  const Case cases[] = {
      {"x.log", false, M::Ignore},
      {"deep/x.log", false, M::Ignore},
      {"keep.log", false, M::Whitelist},
      {"deep/keep.log", false, M::Whitelist},
      {"build", true, M::Ignore},
      {"build", false, M::None},
      {"src/build", true, M::Ignore},
      {"top.txt", false, M::Ignore},
      {"src/top.txt", false, M::None},
      {"docs/a.md", false, M::Ignore},
      {"docs/x/a.md", false, M::None},
      {"x/docs/a.md", false, M::None},
      {"gen/a", false, M::Ignore},
      {"p/gen/q/a", false, M::Ignore},
      {"gen", true, M::None},
      {"a/z", false, M::Ignore},
      {"a/b/c/z", false, M::Ignore},
      {"#lit", false, M::Ignore},
      {"!bang", false, M::Ignore},
      {"sp ", false, M::Ignore},
      {"sp", false, M::None},
      {"trail", false, M::Ignore},
      {"crlf", false, M::Ignore},
      {"Makefile", false, M::Ignore},
      {"X.LOG", false, M::None},
      {"comment", false, M::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(rules.match(c.path, c.is_dir), c.expected);
  }
  // Stripping the markers from "!" and "/" leaves nothing, so neither becomes a rule.
  EXPECT_TRUE(IgnoreRules::parse("# only a comment\n\n!\n/\n").empty());
}

TEST(GlobalExcludesFile, SettingWinsOverTheDefaultLocation) {
  TempDir home;
  testing::IsolatedEnv env(home.path());
  const std::string config = home.path().string() + "/.config";
  EXPECT_EQ(global_excludes_file(), std::filesystem::path(config + "/git/ignore"));

  home.write(".config/git/config", "[core]\n  excludesfile = /from/xdg\n");
  EXPECT_EQ(global_excludes_file(), std::filesystem::path("/from/xdg"));

  // The key under [user] must be ignored, while [Core] counts despite its case. The value also
  // exercises quotes, "~/" and a trailing comment.
  home.write(".gitconfig",
             "[user]\n\texcludesFile = /not/core\n[Core]\n\tExcludesFile = \"~/mine\" ; note\n");
  EXPECT_EQ(global_excludes_file(), home.path() / "mine");

  // An empty XDG_CONFIG_HOME falls back to "~/.config".
  env.set("XDG_CONFIG_HOME", "");
  // Both files must go, or their settings would hide the default location.
  std::filesystem::remove(home.path() / ".gitconfig");
  std::filesystem::remove(home.path() / ".config/git/config");
  EXPECT_EQ(global_excludes_file(), std::filesystem::path(config + "/git/ignore"));
}

}  // namespace
}  // namespace ostrivel::core
