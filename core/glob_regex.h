#pragma once
// Private to its folder.
/// Translation of one glob pattern into an RE2 regular expression, for the two glob dialects the
/// system uses: the include/exclude/gate dialect (`*` crosses "/", `{a,b}` groups) and the
/// ignore-file dialect (`*` stops at "/", no groups, bytewise).

#include <string>
#include <string_view>

#include "core/result.h"

namespace ostrivel::core {

/// How a glob pattern is read.
struct GlobSyntax {
  /// `*`, `?` and classes never match "/" (only a whole-component `**` crosses it).
  bool literal_separator = false;
  /// `{a,b}` is a group of alternatives; otherwise "{", "}" and "," are themselves.
  bool alternates = true;
  /// The pattern's units are bytes and the regex is meant for Latin-1 matching; otherwise units
  /// are code points (the pattern is decoded as UTF-8, lossily) and the regex is for UTF-8.
  bool bytes = false;
};

/// The regex equivalent of `pattern` (to be matched against a whole text, anchored at both ends,
/// with "." matching a newline), or the reason the pattern is invalid, such as
/// "unclosed character class; missing ']'".
Result<std::string, std::string> glob_to_regex(std::string_view pattern, const GlobSyntax& syntax);

}  // namespace ostrivel::core
