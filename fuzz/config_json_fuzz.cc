// The strict JSON reader of the evaluated config, with its record mapping.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/raw_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = ostrivel::config::read_raw_config(text);
  if (!config) (void)config.error().message();
  return 0;
}
