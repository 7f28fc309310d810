#pragma once
/// One call that pushes arbitrary bytes through the reading half of a connection, for fuzz
/// targets and bounded random tests.

#include <cstddef>
#include <string_view>

#include "server/message.h"

namespace ostrivel::server {

/// What one pass over an input gave.
struct ExerciseCount {
  size_t texts = 0;     ///< message texts read
  size_t messages = 0;  ///< texts that were JSON-RPC messages
  size_t bytes = 0;     ///< bytes of all texts read
  bool failed = false;  ///< the input ended with a read failure
};

/// Reads `bytes` to its end as one connection's input in `framing`, handed out at most `chunk`
/// bytes at a time, and maps every text with `deserialize_incoming`. Whatever the bytes, it
/// returns, and holds no more memory than a small multiple of their size.
ExerciseCount exercise_input(std::string_view bytes, Framing framing, size_t chunk = 4096);

}  // namespace ostrivel::server
