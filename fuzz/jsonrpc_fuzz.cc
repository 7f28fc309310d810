// The reading half of a server connection: framing, then `deserialize_incoming` of every text.
// The first byte picks the framing and the chunk size.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  using ostrivel::server::Framing;
  const Framing framing = (data[0] & 1) != 0 ? Framing::kLine : Framing::kContentLength;
  const size_t chunk = 1 + (data[0] >> 1) * 37;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)ostrivel::server::exercise_input(bytes, framing, chunk);
  return 0;
}
