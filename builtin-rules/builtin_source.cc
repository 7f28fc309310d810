/*
 * Both lookups go through one binary search over the module table, so they accept exactly the same
 * names and differ only in which text of the row they return.
 */
#include "builtin-rules/builtin_source.h"

#include <algorithm>

namespace ostrivel::builtin_rules {

namespace {

const BuiltinModule* find_module(std::string_view name) {
  const std::span<const BuiltinModule> modules = builtin_modules();
  const auto it = std::lower_bound(
      modules.begin(), modules.end(), name,
      [](const BuiltinModule& module, std::string_view wanted) { return module.name < wanted; });
  // The search stops at the first name not less than the wanted one: "path" lands on "paths", so
  // equality still has to be checked.
  if (it == modules.end() || it->name != name) return nullptr;
  return &*it;
}

}  // namespace

std::optional<std::string_view> builtin_source(std::string_view name) {
  const BuiltinModule* module = find_module(name);
  if (module == nullptr) return std::nullopt;
  return module->source;
}

std::optional<std::string_view> builtin_javascript(std::string_view name) {
  const BuiltinModule* module = find_module(name);
  if (module == nullptr) return std::nullopt;
  return module->javascript;
}

}  // namespace ostrivel::builtin_rules
