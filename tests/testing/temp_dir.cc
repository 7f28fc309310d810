/*
 * Gives tests a scratch directory that lasts as long as its object, and reads, writes and copies
 * files for them; failed stream opens and writes become test failures, while the filesystem calls
 * without an error code throw.
 */
#include "tests/testing/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace ostrivel::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ostrivel-test-XXXXXX").string();
  // mkdtemp fills in the X's in place and returns the same buffer, so `made` is valid only while
  // `pattern` lives.
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    // The path stays empty, which tells the destructor to remove nothing.
    return;
  }
  path_ = std::filesystem::canonical(made);
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(std::string_view relative, std::string_view content) const {
  // An absolute `relative` would replace the directory: "/a" gives "/a".
  std::filesystem::path file = path_ / std::filesystem::path(relative);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  EXPECT_TRUE(out.good()) << "cannot write " << file;
  return file;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::filesystem::path source_dir() { return OSTRIVEL_SOURCE_DIR; }

void copy_fixture(std::string_view name, const std::filesystem::path& to) {
  // Files in `to` that the fixture lacks stay there.
  std::filesystem::copy(
      source_dir() / "tests/fixtures" / name, to,
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

}  // namespace ostrivel::testing
