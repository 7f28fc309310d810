// Rule ids: what parses prints back as the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/rule_id.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto id = ostrivel::core::parse_rule_id(text);
  if (!id) {
    (void)id.error().message();
    return 0;
  }
  if (id->str() != text) __builtin_trap();
  return 0;
}
