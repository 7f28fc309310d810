// Suppression directive scanning of a source file's text (valid UTF-8, as the engine passes it),
// and the matching of violations against what it found.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "engine/suppression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!ostrivel::core::is_valid_utf8(text)) return 0;
  const ostrivel::engine::DirectiveScan scan = ostrivel::engine::scan_directives(text);
  std::vector<uint32_t> used;
  ostrivel::engine::SuppressionMatcher matcher(scan.suppressions, used);
  for (const ostrivel::core::Suppression& suppression : scan.suppressions) {
    ostrivel::core::Violation violation;
    violation.rule_id = suppression.rules.front();
    violation.location.position.line = suppression.line + 1;
    if (matcher.is_unsuppressed(violation) && !suppression.file_wide &&
        suppression.line != UINT32_MAX) {
      __builtin_trap();  // a directive must cover the next line for its own rule
    }
  }
  (void)ostrivel::engine::directive_violations("a.ts", scan.problems, scan.suppressions,
                                               ostrivel::core::CivilDate{2030, 1, 1});
  return 0;
}
