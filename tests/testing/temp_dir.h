#pragma once
/// Test helpers: temporary directories and small file-system fixtures.

#include <filesystem>
#include <string>
#include <string_view>

namespace ostrivel::testing {

/// A fresh directory under the system's temporary folder, removed with everything in it on
/// destruction. Its path is canonical (no symbolic links).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  /// Writes `content` to `relative` below the directory, creating parent folders.
  std::filesystem::path write(std::string_view relative, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

/// Reads a whole file; fails the current test when it cannot.
std::string read_file(const std::filesystem::path& path);

/// The folder of the source tree (for fixtures and goldens).
std::filesystem::path source_dir();

/// Copies the fixture project tests/fixtures/`name` into `to`, folders and all (files already
/// there are replaced).
void copy_fixture(std::string_view name, const std::filesystem::path& to);

}  // namespace ostrivel::testing
