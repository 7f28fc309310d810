// Type stripping of a rule module: the output keeps the input's length and line breaks, and no
// input, whatever it holds, is answered with the stripper's internal error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "js/typescript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const ostrivel::js::Grammars grammars = ostrivel::js::builtin_grammars();
  auto out = ostrivel::js::typescript_to_javascript(grammars, text);
  if (!out) {
    if (out.error().kind == ostrivel::js::StripError::Kind::kInvalidOutput) __builtin_trap();
    (void)out.error().message();
    return 0;
  }
  if (out->size() != text.size()) __builtin_trap();
  for (size_t i = 0; i < text.size(); ++i) {
    if ((text[i] == '\n') != ((*out)[i] == '\n')) __builtin_trap();
  }
  return 0;
}
