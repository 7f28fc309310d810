#pragma once
// Private to its folder.
/// The one lexical path normalisation of the rule runtime.

#include <string>
#include <string_view>

namespace ostrivel::js {

/// Splits at "/" (repeated and trailing separators give nothing, "." is dropped, a leading "/"
/// is a root), then resolves ".." against the names before it; a ".." with nothing left to
/// remove stays (above a root it vanishes). A backslash is an ordinary character. Never looks at
/// the file system.
std::string normalize_rule_path(std::string_view path);

}  // namespace ostrivel::js
