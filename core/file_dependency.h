#pragma once
/// A project file whose content a rule's result may depend on.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace ostrivel::core {

/// A BLAKE3 digest.
using Digest = std::array<uint8_t, 32>;

/// One project file that rule code read while checking a file.
struct FileDependency {
  /// The requested path relative to the project root, "/"-separated, without a leading "./".
  std::string path;
  /// The BLAKE3 digest of the bytes read (32 zero bytes when they were not valid UTF-8); absent
  /// when the file could not be read.
  std::optional<Digest> digest;
  friend bool operator==(const FileDependency&, const FileDependency&) = default;
};

}  // namespace ostrivel::core
