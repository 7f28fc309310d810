/*
 * Turns a rule's path patterns into glob sets and copies its content texts, stopping at the first
 * list that does not compile and reporting the field and pattern concerned.
 */
#include "core/gates.h"

#include <fmt/format.h>

namespace ostrivel::core {

std::string GateError::message() const {
  return fmt::format("invalid `{}` gate pattern `{}`: {}", field, pattern, detail);
}

Result<std::optional<GlobSet>, GateError> build_glob_set(const std::vector<std::string>& patterns,
                                                         std::string_view field) {
  if (patterns.empty()) return std::optional<GlobSet>();
  auto set = build_globs(patterns);
  if (!set) {
    // Braced initialisers are evaluated left to right, so `failed_pattern` reads the error before
    // its `detail` is moved out.
    return Unexpected(
        GateError{field, failed_pattern(set.error(), patterns), std::move(set.error().detail)});
  }
  return std::optional<GlobSet>(std::move(set).value());
}

Result<CompiledGates, GateError> compile_gates(const Gates& gates) {
  // The field name is a literal because `GateError` keeps a view of it, which must outlive the
  // returned error.
  auto matches = build_glob_set(gates.path_matches, "pathMatches");
  if (!matches) return Unexpected(std::move(matches).error());
  auto not_matches = build_glob_set(gates.path_not_matches, "pathNotMatches");
  if (!not_matches) return Unexpected(std::move(not_matches).error());
  return CompiledGates{std::move(matches).value(), std::move(not_matches).value(),
                       gates.file_contains, gates.file_not_contains};
}

}  // namespace ostrivel::core
