#include "builtin-rules/builtin_source.h"

#include <algorithm>

namespace ostrivel::builtin_rules {

std::optional<std::string_view> builtin_source(std::string_view name) {
  const std::span<const BuiltinModule> modules = builtin_modules();
  const auto it = std::lower_bound(
      modules.begin(), modules.end(), name,
      [](const BuiltinModule& module, std::string_view wanted) { return module.name < wanted; });
  if (it == modules.end() || it->name != name) return std::nullopt;
  return it->source;
}

}  // namespace ostrivel::builtin_rules
