/*
 * Hashes a byte string in one pass, using the BLAKE3 library's unkeyed mode, into a 32-byte array.
 */
#include "core/digest.h"

#include <blake3.h>

namespace ostrivel::core {

Digest blake3_digest(std::string_view bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  Digest out{};
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}

}  // namespace ostrivel::core
