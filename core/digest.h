#pragma once
/// The BLAKE3 digest of a byte string.

#include <string_view>

#include "core/file_dependency.h"

namespace ostrivel::core {

/// The standard 32-byte BLAKE3 output of `bytes`.
Digest blake3_digest(std::string_view bytes);

}  // namespace ostrivel::core
