#pragma once
/// Rule gates: the cheap path and content tests that decide, before any parsing, whether a rule
/// applies to a file, and their compilation into glob sets.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/glob.h"
#include "core/result.h"

namespace ostrivel::core {

/// A rule's gates as the config writes them; a missing member is an empty list.
struct Gates {
  std::vector<std::string> path_matches;       ///< `pathMatches`: globs, one must match
  std::vector<std::string> path_not_matches;   ///< `pathNotMatches`: globs, none may match
  std::vector<std::string> file_contains;      ///< `fileContains`: texts the content must hold
  std::vector<std::string> file_not_contains;  ///< `fileNotContains`: texts it must not hold
  friend bool operator==(const Gates&, const Gates&) = default;
};

/// The gates ready for matching. An absent set means there is no such gate (an empty set would
/// match nothing). The content lists are copied unchanged.
struct CompiledGates {
  std::optional<GlobSet> path_matches;
  std::optional<GlobSet> path_not_matches;
  std::vector<std::string> file_contains;
  std::vector<std::string> file_not_contains;
};

/// Why a rule's path gates do not compile.
struct GateError {
  std::string_view field;  ///< "pathMatches" or "pathNotMatches"
  std::string pattern;     ///< the failing pattern, or all of the member's joined with ", "
  std::string detail;      ///< the glob matcher's message

  /// "invalid `{field}` gate pattern `{pattern}`: {detail}", which the engine puts after
  /// "rule `{}` has invalid gates: ".
  std::string message() const;
  friend bool operator==(const GateError&, const GateError&) = default;
};

/// One path-gate list: absent for an empty list, else one set of all its globs. `field` is a
/// static text naming the member.
Result<std::optional<GlobSet>, GateError> build_glob_set(const std::vector<std::string>& patterns,
                                                         std::string_view field);

/// Compiles `pathMatches`, then `pathNotMatches` (the first failure is reported), and copies the
/// content lists.
Result<CompiledGates, GateError> compile_gates(const Gates& gates);

}  // namespace ostrivel::core
