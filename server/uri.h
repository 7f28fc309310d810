#pragma once
/// Editor URIs and document paths: the "file://" URI of a document decoded into its path and
/// back, and path equality component by component.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrivel::server {

/// The path of a "file://" URI (the scheme compared case-sensitively): a drive-letter path
/// ("/C:/x") loses its leading "/", "%" and two hex digits are decoded in one pass, and the
/// bytes are read as UTF-8 with U+FFFD for each invalid sequence. An authority part is not
/// recognised and stays at the start of the path. Nothing for any other scheme.
std::optional<std::string> path_of_file_uri(std::string_view uri);

/// The "file://" URI of a document path: backslashes become "/", a "/" is put in front when
/// the path does not start with one, and every byte outside ASCII letters, digits and
/// "-._~/" is written as "%" and two upper-case hex digits.
std::string file_uri(std::string_view path);

/// The components of a "/"-separated path: the root "/" of an absolute path as a component of
/// its own, then the pieces between separators; empty pieces are dropped, and so is a "."
/// piece anywhere but at the very start of a relative path. ".." stays as it is.
std::vector<std::string_view> path_components(std::string_view path);

/// Whether two paths have the same components, bytewise. Nothing is resolved on disk.
bool same_path(std::string_view a, std::string_view b);

}  // namespace ostrivel::server
