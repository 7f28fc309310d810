#pragma once
/// Test helper: the fixture projects and golden outputs of the source tree.

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/testing/temp_dir.h"

namespace ostrivel::cli::testing {

/// Copies the fixture project tests/fixtures/`name` into `to`, folders and all.
inline void copy_fixture(std::string_view name, const std::filesystem::path& to) {
  std::filesystem::copy(ostrivel::testing::source_dir() / "tests/fixtures" / name, to,
                        std::filesystem::copy_options::recursive);
}

/// The golden output tests/golden/cli/`name`.
inline std::string golden(std::string_view name) {
  return ostrivel::testing::read_file(ostrivel::testing::source_dir() / "tests/golden/cli" / name);
}

}  // namespace ostrivel::cli::testing
