#pragma once
/// Test helper: a git repository in a temporary folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/testing/temp_dir.h"

namespace ostrivel::cli::testing {

/// A fresh repository whose commits ignore the user's settings (identity, signing).
class GitRepo {
 public:
  GitRepo() {
    git("init -q");
    git("config user.email dev@example.com");
    git("config user.name dev");
    git("config commit.gpgsign false");
  }
  const std::filesystem::path& path() const { return dir_.path(); }
  void write(const std::string& file, const std::string& text) const { dir_.write(file, text); }
  /// Runs git with `args` (shell words) in the repository; fails the test when git fails.
  void git(const std::string& args) const {
    const std::string command = "git -C '" + path().string() + "' " + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

 private:
  ostrivel::testing::TempDir dir_;
};

}  // namespace ostrivel::cli::testing
