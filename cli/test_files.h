#pragma once
/// Test helper: the fixture projects and golden outputs of the source tree.

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/testing/temp_dir.h"

namespace ostrivel::cli::testing {

using ostrivel::testing::copy_fixture;

/// The golden output tests/golden/cli/`name`.
inline std::string golden(std::string_view name) {
  return ostrivel::testing::read_file(ostrivel::testing::source_dir() / "tests/golden/cli" / name);
}

}  // namespace ostrivel::cli::testing
